// The names of the product that the installer's engine must know by heart:
// the packages and programs it treats specially, the snapshot module and
// the registry's place on disk. Everything else about the product comes
// from the payload (installer description, resource document).
#pragma once

namespace product {

// The agent: its set's main package (the services are stopped before a
// removal that takes it), the base package installed only as a
// requirement, its program and the init scripts of its services.
inline constexpr const char16_t* kAgentPackage = u"HarborSuiteAgent";
inline constexpr const char16_t* kAgentBasePackage = u"NorvaneAgentLinux";
inline constexpr const char* kAgentProgram = "/usr/lib/Norvane/Agent/norvaneagent";
inline constexpr const char* kAgentScript = "/etc/init.d/norvane_agent";
inline constexpr const char* kManagementServiceScript = "/etc/init.d/norvane_mms";
// The product tool, and the name under which it lists a Safe Partition.
inline constexpr const char* kProductTool = "/usr/sbin/vaultmarkcmd";
inline constexpr const char* kSafePartitionName = "Norvane Safe Partition";

// The snapshot module: its packages for 2.4 and for 2.6-style kernels (the
// plain name is rewritten to the one for the running kernel), the kernel
// module each holds, its control device and where its prebuilt archives lie.
inline constexpr const char16_t* kModulePackage = u"frzdrv_modules";
inline constexpr const char16_t* kModulePackage26 = u"frzdrv26_modules";
inline constexpr const char* kModule = "frzdrv";
inline constexpr const char* kModule26 = "frzdrv26";
inline constexpr const char* kModuleDevice = "/dev/frzctl";
inline constexpr const char* kModuleArchives = "/usr/lib/Norvane/kernel_modules/";

// The C library package and the one built for glibc older than 2.3.2.
inline constexpr const char16_t* kGlibcPackage = u"norvane-glibc";
inline constexpr const char16_t* kGlibcCompatPackage = u"norvane-glibc-compat";

// Where the registry keeps the brand's machine-wide keys.
inline constexpr const char* kRegistryDirectory = "/etc/Norvane";

}  // namespace product
