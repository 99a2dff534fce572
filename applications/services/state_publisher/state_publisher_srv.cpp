/* The service: the publisher with its sources and the front display's screen streamer. */
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "state_publisher_i.h"
#include "state_publisher_screens.h"

int32_t state_publisher_srv(void* context) {
    (void)context;
    StatePublisher* publisher = state_publisher_alloc();
    state_publisher_screens_attach(publisher);
    state_publisher_sources_attach(publisher);
    mivo_record_create(STATE_PUBLISHER_RECORD, publisher);
    MIVO_LOG_I(STATE_PUBLISHER_TAG, "Service starting...");
    state_publisher_run(publisher);
    return 0;
}
