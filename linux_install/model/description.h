// The installer description ("install.xml", "product_install.xml") and the
// uninstall description ("uninstall.xml"): loading them into the session and
// writing the uninstall description.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/xml_element.h"
#include "linux_install/model/installer_session.h"

// "/usr/lib/" + brand + "/" + product_short + "/uninstall".
std::u16string uninstall_directory(const ProductInfo& info);

void read_product_info(ProductInfo& info, const Common::XmlElement& root);
void read_transaction(InstallTransaction& transaction, const Common::XmlElement& root);
void read_package_descriptions(PackageList& list, const Common::XmlElement& root);
std::unique_ptr<Common::XmlElement> build_uninstall_description(const InstallTransaction& transaction);

// The install method of a run, given the method that the product's uninstall
// description records ("" when there is no description or it names none).
using InstallMethodChoice = std::function<std::unique_ptr<InstallMethod>(const std::string& recorded)>;

// Fills the session from the payload, "install.xml" and the uninstall
// description, with the install method that `choose` gives
// (linux_install/methods/install_methods.h has the form that chooses the
// platform's method).
void load_description(InstallerSession& session, const InstallMethodChoice& choose);
// The same with a given method, whatever the description records.
void load_description(InstallerSession& session, std::unique_ptr<InstallMethod> method);

// The `method` attribute of an uninstall description's root; "" when the
// file is missing, cannot be read or names none.
std::string recorded_install_method(const std::u16string& path);
