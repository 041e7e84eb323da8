#include "relaysession/link.h"

namespace tavix::relaysession {

// Out of line, so the vtable has one home.
Link::~Link() = default;

}  // namespace tavix::relaysession
