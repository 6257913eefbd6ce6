#include "common/handles.h"

#include <unicode/ucnv.h>

namespace Common {

void converter_closer::operator()(UConverter* converter) const noexcept { ucnv_close(converter); }

}  // namespace Common
