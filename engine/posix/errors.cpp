// POSIX half: errors are errno values in the generic category.
#include "engine/posix/posix.h"

namespace tovr {

std::error_code posix::Errno(int value) { return std::error_code(value, std::generic_category()); }

std::error_code platform::LastError() { return posix::Errno(errno); }

}  // namespace tovr
