#include "relaysession/table_link.h"

namespace tavix::relaysession {

// Out of line, so the vtable has one home.
TableLink::~TableLink() = default;

}  // namespace tavix::relaysession
