/*
 * Takes the boolean at "$.enable" out of a client's message text.
 */
#include "http_api_status_ws_command.h"

#include "netkit_json.h"

bool http_api_status_ws_command(NetkitString text, bool* enable) {
    return netkit_json_get_bool(text, "$.enable", enable);
}
