// The helper library's functions that the program calls by name: each gets a
// lazily bound entry point (binding.cpp). Kept in one list so that the entry
// points, the name table and the tests can never disagree.
#pragma once

// clang-format off
#define VX_BOUND_NEWT(X)                                                                          \
  X(newtInit) X(newtFinished) X(newtCls) X(newtPushHelpLine) X(newtDrawRootText)                  \
  X(newtCenteredWindow) X(newtPopWindow) X(newtRefresh) X(newtForm) X(newtFormGetCurrent)         \
  X(newtFormSetBackground) X(newtFormSetCurrent) X(newtFormAddComponent) X(newtFormSetHeight)     \
  X(newtFormSetWidth) X(newtRunForm) X(newtFormRun) X(newtDrawForm) X(newtFormAddHotKey)          \
  X(newtFormDestroy) X(newtGetScreenSize)                                                         \
  X(newtButton) X(newtButtonBar) X(newtCheckbox) X(newtLabel) X(newtLabelSetText)                 \
  X(newtVerticalScrollbar) X(newtTextbox) X(newtTextboxReflowed) X(newtTextboxSetText)            \
  X(newtReflowText) X(newtScale) X(newtScaleSet) X(newtWinMessage)                                \
  X(newtCreateGrid) X(newtGridHCloseStacked) X(newtGridSetField) X(newtGridFree)                  \
  X(newtGridWrappedWindow) X(newtGridAddComponentsToForm)                                         \
  X(newtEntry) X(newtEntrySet) X(newtEntrySetFilter) X(newtEntryGetValue) X(newtListbox)          \
  X(newtListboxAppendEntry) X(newtListboxClear) X(newtListboxSetWidth) X(newtListboxSetCurrent)   \
  X(newtListboxGetCurrent) X(newtCompactButton) X(newtOpenWindow) X(newtRadiobutton)              \
  X(newtRadioGetCurrent)                                                                          \
  X(newtGridGetSize) X(newtGridPlace) X(newtComponentGetSize) X(newtFormSetTimer) X(newtRedrawHelpLine)

// These two functions are declared extern "C" with no arguments in helper_library.h rather than
// taken from a library header. Listing them here gives them the same lazily bound entry point as
// the library calls, looked up by name in the helper library.
#define VX_BOUND_TERMINAL(X) X(reset_alt_charset) X(resize_screen)

// The helper's own checks.
#define VX_BOUND_CHECKS(X) X(vx_check_package_digests)

// These are the popt calls, from creating an option context to freeing it. A misspelt name is
// caught only when it is first resolved: resolve_symbol exits with status 1 when dlsym finds no
// such symbol in the helper library.
#define VX_BOUND_POPT(X)                                                                          \
  X(poptGetContext) X(poptReadDefaultConfig) X(poptGetNextOpt) X(poptGetArg) X(poptBadOption)     \
  X(poptStrerror) X(poptPrintUsage) X(poptFreeContext)

// These RPM calls read package files, run install transactions and log. Fopen, Fclose and urlPath
// are the library's file and path helpers, not transaction calls. Header and tag-data access sits
// apart in VX_BOUND_RPM_ACCESS below.
#define VX_BOUND_RPM(X)                                                                           \
  X(rpmReadConfigFiles) X(rpmSetVar) X(rpmlogSetMask) X(rpmlogMessage) X(rpmShowProgress)         \
  X(Fopen) X(Fclose) X(rpmReadPackageFile) X(urlPath)                                             \
  X(rpmtsCreate) X(rpmtsFree) X(rpmtsSetRootDir) X(rpmtsSetFlags) X(rpmtsSetVSFlags)              \
  X(rpmtsSetNotifyCallback) X(rpmtsAddInstallElement) X(rpmtsOrder) X(rpmtsRun) X(rpmtsProblems)  \
  X(rpmtsClean) X(rpmtsInitIterator) X(rpmdbFreeIterator) X(rpmErase) X(rpmpsPrint) X(rpmpsFree)

// Header access of the current RPM library (headers are opaque there) and
// what the package and install-method code needs beyond the list above.
#define VX_BOUND_RPM_ACCESS(X)                                                                    \
  X(headerGetString) X(headerGetNumber) X(headerGet) X(headerGetAsString) X(headerIsEntry)        \
  X(headerLink) X(headerFree)                                                                     \
  X(rpmtdNew) X(rpmtdFree) X(rpmtdFreeData) X(rpmtdNextString) X(rpmtdCount) X(rpmtdInit)         \
  X(rpmtdNext) X(rpmtdGetString) X(rpmtdGetNumber)                                                \
  X(rpmdbNextIterator) X(rpmdbGetIteratorCount) X(rpmtsOpenDB) X(rpmtsCloseDB)                   \
  X(rpmpsNumProblems) X(Ferror) X(Fstrerror) X(rpmExpand) X(rpmFreeMacros) X(rpmFreeRpmrc)        \
  X(rpmlogSetFile)

// The whole list is one X-macro: a user defines X(name) and expands this once. The preprocessor
// meets the names in the order of the sub-lists, NEWT first and RPM_ACCESS last, so any table
// built from it lists them in that order. A name must stand in only one sub-list, or whatever X
// defines for it is defined twice.
#define VX_BOUND_FUNCTIONS(X)                                                                     \
  VX_BOUND_NEWT(X) VX_BOUND_TERMINAL(X) VX_BOUND_CHECKS(X) VX_BOUND_POPT(X) VX_BOUND_RPM(X)        \
  VX_BOUND_RPM_ACCESS(X)
// clang-format on
