// What the tests may read of the host's inner state, and nothing else of it.
#ifndef TAMRELIN_HOST_TESTING_H
#define TAMRELIN_HOST_TESTING_H

#include <cstdint>

#include "host/services/panel_service.h"
#include "host/services/standin_host.h"

namespace standin {

// The last panel made, kept after it is destroyed.
const RecordedPanel& recorded_panel(const Host& host);
// The panel service record the module wrote into.
const PanelService& panel_service_record(const Host& host);
// How often the module opened the file requester.
int32_t requester_calls(const Host& host);
// Whether a mesh edit is still open.
bool edit_open(const Host& host);

}  // namespace standin

#endif
