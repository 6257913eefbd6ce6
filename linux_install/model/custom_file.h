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
  // Deletes installed_name() in directory(), and the temporary files that an
  // interrupted install of it left there. True when the file is gone: a
  // missing file or directory counts (logged at level 2); a file that cannot
  // be removed is logged at level 0.
  [[nodiscard]] virtual bool remove();
  virtual std::u16string directory() const { return directory_; }
  virtual std::u16string installed_name() const { return name_; }
  // directory() + "/" + installed_name() as bytes for the system calls.
  std::string path() const;

 protected:
  std::u16string directory_;
  std::u16string name_;
};

// Copies the payload member `name` into the directory under the target name
// (the member name when the target is empty). The file replaces an older one
// in one step: an interrupted copy never stands under the name. Raises
// FileError.
class CustomFileResource : public CustomFile {
 public:
  CustomFileResource(std::u16string directory, std::u16string member, std::u16string target)
      : CustomFile(std::move(directory), std::move(member)), target_(std::move(target)) {}
  void install() override;
  std::u16string installed_name() const override { return target_.empty() ? name_ : target_; }

 private:
  std::u16string target_;
};

// Writes a copy of an executable without its payload section, replacing an
// older copy in one step. Raises FileError when the source cannot be read
// as a program or the copy cannot be written whole.
class CustomFileExec : public CustomFile {
 public:
  // `source`: an open descriptor of the program to copy, never a name (a
  // name can be given to another file while the run goes on); the running
  // program's, opened once at start-up. It outlives this object.
  CustomFileExec(std::u16string directory, std::u16string name, int source)
      : CustomFile(std::move(directory), std::move(name)), source_(source) {}
  void install() override;

 private:
  int source_;
};

// A text file the installation writes itself (mode given), replaced in one
// step; the uninstaller's launcher is one. Raises FileError.
class CustomFileText : public CustomFile {
 public:
  CustomFileText(std::u16string directory, std::u16string name, std::string text, unsigned mode)
      : CustomFile(std::move(directory), std::move(name)), text_(std::move(text)), mode_(mode) {}
  void install() override;

 private:
  std::string text_;
  unsigned mode_;
};

using CustomFileList = std::vector<std::unique_ptr<CustomFile>>;

// Removes every file, then the directories that held them, deepest first;
// directories that are not empty stay. The order keeps an interrupted
// removal finishable: a launcher named "uninstall" goes first (after it, the
// product no longer counts as installed, and the setup program's --uninstall
// finishes the work), the uninstall descriptions ("uninstall.xml") go last
// and only when every other file is gone, since they are what a second run
// reads. Returns the paths of the files that are still there.
[[nodiscard]] std::vector<std::string> remove_custom_files(const CustomFileList& list);
