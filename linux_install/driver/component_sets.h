// The component page over the session's package sets: what it shows of each
// set, and the chosen sets added to the transaction in list order.
#pragma once

struct InstallerSession;
class PackageSetList;
class InstallTransaction;

class ComponentPage {
 public:
  explicit ComponentPage(InstallerSession& session);
  ComponentPage(PackageSetList& sets, InstallTransaction& transaction);

  // 0: sets chosen and added to the transaction; 1: the user cancelled.
  [[nodiscard]] int run();

 private:
  PackageSetList& sets_;
  InstallTransaction& transaction_;
};
