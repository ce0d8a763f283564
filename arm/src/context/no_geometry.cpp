// Without the math module there are no object records: these keep the
// context working for the operations that need none.
#include "context/context.h"

namespace sarvon {

bool create_object_states(SarvContext*) { return true; }
void destroy_object_states(SarvContext*) {}
bool setup_speed_factor_filter(SarvContext*) { return false; }
void compute_energy_references(SarvContext*) {}
void on_rearm_limiters(SarvContext*) {}
void step_speed_factor_filter(SarvContext*) {}
void zero_vo_gains(SarvContext*) {}

}  // namespace sarvon
