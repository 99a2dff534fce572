/* The desktop owns the foreground app. This header so far holds the one request other services
 * make of it; the desktop service provides it. */
#pragma once

#define DESKTOP_RECORD "desktop"

typedef struct Desktop Desktop;

/* Queues, without waiting, the replacement of the foreground app by the app of that name or app
 * id with the argument text (NULL: none); false when the request queue is full. From any thread.
 * pre: desktop and name not NULL. */
bool desktop_replace_current_app(Desktop* desktop, const char* name, const char* args);
