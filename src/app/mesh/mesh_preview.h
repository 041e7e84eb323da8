// Sample content for the mesh tab's preview mode. GUI thread.
#pragma once

#include "sensormesh/model.h"

namespace tavix::app::mesh {

// Feeds the model the frames of a gateway that heard a repeater and two buoys (one reporting the
// sea state under a long name, the other 47 minutes ago), as heard before `now`, and names the
// link as a running USB one.
void fillPreviewModel(sensormesh::Model& m, sensormesh::WallClock::time_point now);

}  // namespace tavix::app::mesh
