// Custom files: files an installation places besides its packages (the
// uninstaller and its data), and their removal at uninstall time.
#pragma once

#include <memory>
#include <string>
#include <vector>

// A file another step writes, recorded so that the uninstall run removes it;
// also every custom-file element read back from an uninstall description.
class CustomFile {
 public:
  CustomFile(std::u16string directory, std::u16string name)
      : directory_(std::move(directory)), name_(std::move(name)) {}
  virtual ~CustomFile() = default;
  virtual void install() {}
  // Deletes installed_name() in directory(); a missing file is no error.
  virtual void remove();
  virtual std::u16string directory() const { return directory_; }
  virtual std::u16string installed_name() const { return name_; }

 protected:
  std::u16string directory_;
  std::u16string name_;
};

// Copies the payload member `name` into the directory under the target name
// (the member name when the target is empty). Raises FileError.
class CustomFileResource : public CustomFile {
 public:
  CustomFileResource(std::u16string directory, std::u16string member, std::u16string target)
      : CustomFile(std::move(directory), std::move(member)), target_(std::move(target)) {}
  void install() override;
  std::u16string installed_name() const override { return target_.empty() ? name_ : target_; }

 private:
  std::u16string target_;
};

// Writes a copy of an executable without its payload section.
class CustomFileExec : public CustomFile {
 public:
  CustomFileExec(std::u16string directory, std::u16string name, std::string source)
      : CustomFile(std::move(directory), std::move(name)), source_(std::move(source)) {}
  void install() override;

 private:
  std::string source_;
};

using CustomFileList = std::vector<std::unique_ptr<CustomFile>>;

// Removes every file, then the directories that held them, deepest first;
// directories that are not empty stay.
void remove_custom_files(const CustomFileList& list);
