// Screen and dialogs. Every dialog also works without the screen (plain
// output or the preselected answer).
#pragma once

#include <string>
#include <vector>

#include "resources/message_ids.h"

// Starts the screen. `distribution_tunes_cjk` is asked only when LANG names
// a Korean, Japanese or Chinese locale (null: never tune); it says whether the
// detected distribution wants such terminals tuned (the screen itself knows
// nothing of distributions).
void screen_start(bool (*distribution_tunes_cjk)() = nullptr);
void screen_stop();

int show_dialog(const char* title, const char* text, const char* note, void* component, void* subgrid,
                const char* first_label, const char* second_label, int second_is_default, void* form);
void show_message(const char* text, const char* label);
void* report_textbox(const char* text);
int ask_question(const char* title, const char* text, int first_is_default, int delete_labels);
int ask_licence(const char* title, const char* text);
int ask_replace_previous();
void show_summary();
// Returns 1 when the run must stop.
int ask_dependency_conflict(const std::string& problems);
// The summary text built from install_result and the two flags.
std::string summary_text();
// The catalogue messages of the problems that summary_text reports, in its
// order: the steps that failed (agent service, module build, module load),
// then the firewall and management service warnings. Empty after a clean
// installation.
std::vector<Msg> summary_problems();
