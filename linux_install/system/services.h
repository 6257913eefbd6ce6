// The product's services (through their init scripts), the packet filter
// check after the agent starts, the Safe Partition tool, and the older
// product generation that must be removed before an installation.
#pragma once

#include <chrono>
#include <string>

// Stops the managed-machine service and the agent where their scripts exist.
void stop_services();
// Starts both services and records how that went in SetupState
// (mms_restart_failed, firewall_detected, bit 0 of install_result).
void start_services();
// Whether the packet filter of IPv4 (or IPv6) has any table.
bool packet_filter_active(bool ipv6);
// Whether the product tool lists a Safe Partition.
bool safe_partition_present();
// At the start of an uninstall run: offers to delete a present Safe
// Partition (unattended: deletes it) and reports the outcome.
void offer_safe_partition_deletion();
// The uninstaller of an installed product of generation 9.5 or 9.7, or "".
std::string find_older_generation();

// For tests: the packet filter tables and the agent's start-up wait. Each
// default is the real system's.
struct ServicesTestHooks {
  std::string ip_tables_names = "/proc/net/ip_tables_names";
  std::string ip6_tables_names = "/proc/net/ip6_tables_names";
  std::chrono::milliseconds agent_start_wait{2000};
};
ServicesTestHooks& services_test_hooks();
