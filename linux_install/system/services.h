// The product's services (through their init scripts), the packet filter
// check after the agent starts, the Safe Partition tool, and the older
// product generation that must be removed before an installation.
#pragma once

#include <chrono>
#include <string>

#include "linux_install/system/distribution.h"
#include "linux_install/system/install_result.h"
#include "linux_install/system/system_dialogs.h"

// Stops the managed-machine service and the agent where their scripts exist.
void stop_services();

// How long the agent's daemon gets to come up before its status is asked.
inline constexpr std::chrono::milliseconds kAgentStartWait{2000};
// Starts both services. The outcome's steps lack agent_started when the
// agent did not report running; mms_restart_failed and firewall_detected
// say what else was found.
[[nodiscard]] InstallOutcome start_services(const SystemFacts& facts,
                                            std::chrono::milliseconds agent_start_wait = kAgentStartWait);
// Whether the packet filter of IPv4 (or IPv6) has any table.
bool packet_filter_active(const SystemFacts& facts, bool ipv6);
// Whether the product tool lists a Safe Partition.
bool safe_partition_present();
// At the start of an uninstall run: offers to delete a present Safe
// Partition (unattended: deletes it) and reports the outcome.
void offer_safe_partition_deletion(SystemDialogs& dialogs);
// The uninstaller of an installed product of generation 9.5 or 9.7, or "".
std::string find_older_generation();
