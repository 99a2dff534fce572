/* What a client of the state stream sends it: a text message {"enable": true} or
 * {"enable": false}, which starts or stops its messages. */
#pragma once

#include "netkit_str.h"

/* False when the text carries no boolean "enable" (the message is refused). */
bool http_api_status_ws_command(NetkitString text, bool* enable);
