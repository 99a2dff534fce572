/* The page's files, built into the program from sim/panel/web. */
#pragma once

#include <cstddef>

typedef struct {
    const char* path; /* "/index.html" */
    const char* content_type;
    const unsigned char* data;
    size_t size;
} PanelAsset;

extern const PanelAsset panel_assets[];
extern const size_t panel_asset_count;
