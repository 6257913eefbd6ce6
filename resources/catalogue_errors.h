// Installer errors whose text is a catalogue message. The error kinds and the
// plain text builders sit lower (base/errors.h); this one needs
// the catalogue, so it sits with it.
#pragma once

#include "base/errors.h"
#include "resources/message_ids.h"

// The format is catalogue message `message`: the log gets its English form,
// the error its display form, both with the same arguments.
void format_catalogue_error(Error& error, Msg message, ...);
// A FatalError made as format_catalogue_error makes it, then thrown.
[[noreturn]] void raise_catalogue_error(Msg message, ...);
