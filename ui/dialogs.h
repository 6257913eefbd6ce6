// Screen and dialogs. Every dialog also works without the screen (plain
// output or the preselected answer).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "resources/message_ids.h"

// Whether the screen runs (from screen_start to screen_stop). Every dialog
// asks it: without the screen it prints or takes the preselected answer.
bool screen_running();
// Starts the screen. `distribution_tunes_cjk` is asked only when LANG names
// a Korean, Japanese or Chinese locale (null: never tune); it says whether the
// detected distribution wants such terminals tuned (the screen itself knows
// nothing of distributions).
void screen_start(const std::function<bool()>& distribution_tunes_cjk = {});
void screen_stop();

int show_dialog(const char* title, const char* text, const char* note, void* component, void* subgrid,
                const char* first_label, const char* second_label, int second_is_default, void* form);
void show_message(const char* text, const char* label);
void* report_textbox(const char* text);
int ask_question(const char* title, const char* text, int first_is_default, int delete_labels);
int ask_licence(const char* title, const char* text);
int ask_replace_previous();
// What the final summary reports, as catalogue messages in its order: the
// installation steps that failed, then the warnings. Which they are is the
// run's to decide; the summary only shows them.
struct SummaryProblems {
  std::vector<Msg> failed_steps;
  std::vector<Msg> warnings;
};
// The summary text: the success heading when no step failed, else the
// failure heading, the failed steps and the pointer to the instructions;
// then each warning after a line end.
std::string summary_text(const SummaryProblems& problems);
void show_summary(const SummaryProblems& problems);
// Returns 1 when the run must stop. Without the screen that is the answer
// unless `no_deps` (--nodeps) lets the run go on.
int ask_dependency_conflict(const std::string& problems, bool no_deps);
