#include "host/services/testing.h"

#include "host/services/host_state.h"

namespace standin {

const RecordedPanel& recorded_panel(const Host& host) { return host.state->panel; }
const PanelService& panel_service_record(const Host& host) { return host.state->panel_service; }
int32_t requester_calls(const Host& host) { return host.state->requester_calls; }
bool edit_open(const Host& host) { return host.state->edit_open; }

}  // namespace standin
