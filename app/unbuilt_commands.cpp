// Commands whose subsystems are not part of this build yet: each refuses to
// run rather than pretend to.
#include <stdexcept>

#include "app/commands.h"

namespace tavik {}  // namespace tavik
