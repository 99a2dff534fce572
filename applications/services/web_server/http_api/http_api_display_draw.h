/* The body of a draw request, read into the canvas app's elements. Pure: no service is called. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "canvas_app.h"
#include "mivo/core/string.h"

#define HTTP_API_DRAW_PRIORITY_DEFAULT 50

typedef struct {
    MivoString* application_name;
    size_t priority;
    CanvasElementsArray* elements;
} HttpApiDrawRequest;

void http_api_draw_request_init(HttpApiDrawRequest* request);
void http_api_draw_request_clear(HttpApiDrawRequest* request);

/* False with the error text of the 400 reply in `error` (a static text). */
bool http_api_draw_parse(const char* body, size_t length, HttpApiDrawRequest* request, const char** error);

/* Whether an element still has something to show at `now` (UNIX seconds). */
bool http_api_draw_element_visible(const CanvasElement* element, int64_t now);
