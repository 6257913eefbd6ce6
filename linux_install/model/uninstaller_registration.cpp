#include "linux_install/model/uninstaller_registration.h"

#include <memory>
#include <string>

#include "common/ustring.h"
#include "linux_install/model/custom_file.h"
#include "linux_install/model/description.h"
#include "linux_install/model/installer_session.h"
#include "linux_install/system/uninstaller_files.h"
#include "payload/helper_library.h"
#include "payload/payload.h"

void register_uninstaller_files(InstallerSession& session, int program) {
  std::u16string u = uninstall_directory(session.product_info);
  create_directories(u);
  CustomFileList& files = session.transaction->custom_files;
  for (const char16_t* member : {u"rpmrc", u"macros", u"def_config", u"icudt38l.dat", u"vxsetup_linux.msg",
                                 u"vxsetup_linux.xml", u"THIRD-PARTY.txt"})
    files.push_back(std::make_unique<CustomFileResource>(u, member, u""));
  // The installed copy runs where the server has no newt, popt or RPM
  // library: it takes the payload's, loaded by path in the listed order
  // before libvxsetup.so, and the RPM library's default macros beside them.
  files.push_back(std::make_unique<CustomFileResource>(u, u"rpm_macros", u""));
  for (const std::string& library : resource_library_order())
    files.push_back(std::make_unique<CustomFileResource>(u, Common::widen(library), u""));
  files.push_back(std::make_unique<CustomFileResource>(u, Common::widen(kLibraryOrderMember), u""));
  files.push_back(std::make_unique<CustomFileResource>(u, u"vxsetup_linux_dynamic.dll", u"libvxsetup.so"));
  files.push_back(std::make_unique<CustomFileResource>(u, u"install.xml", u"product_install.xml"));
  files.push_back(std::make_unique<CustomFileExec>(u, u"uninstall-bin", program));
  // The launcher comes after everything it starts: a run stopped before it
  // leaves no launcher that cannot work.
  files.push_back(std::make_unique<CustomFileText>(u, u"uninstall", uninstaller_launcher(u), 0755));
  files.push_back(std::make_unique<CustomFile>(u, u"uninstall.xml"));
}

