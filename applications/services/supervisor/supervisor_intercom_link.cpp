/* The supervisor follows the intercom service's own status state on the device. */
#include "supervisor_i.h"

MivoState* supervisor_intercom_status_state(Intercom* intercom) {
    return intercom_get_state(intercom);
}
