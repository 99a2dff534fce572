/* The web server's private parts, shared with its tests. */
#pragma once

#include "web_server.h"

#define WEB_SERVER_URL "http://0.0.0.0:80"
#define WEB_SERVER_POLL_MS 1000
#define WEB_SERVER_STATIC_ROOT "/assets/www/"
/* Most connections held over Wi-Fi while the access mode is "disabled": enough for a browser
 * loading the web UI, few beside the stack's 64. */
#define WEB_SERVER_WIFI_CONNECTIONS_WHILE_DISABLED 8

/* The service's one object. */
typedef struct {
    HttpHandlersList handlers; /* the root list */
    NetkitManager* mgr;
} WebServer;

/* The two root nodes: the API root and the static web UI. */
void web_server_add_root_nodes(HttpHandlersList* root);
/* The manager's handler of every server connection; `fn_data` is the root list. */
void http_event_handler(NetkitConnection* c, int event, void* ev_data, void* fn_data);
