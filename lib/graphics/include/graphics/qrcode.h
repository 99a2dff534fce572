/*
 * QR code: a canvas showing a QR code (libqrencode, error correction level L, the smallest
 * version that holds the data). The modules are drawn size / modules pixels each (whole pixels),
 * centred on the light colour; there is no quiet zone inside the object, so give it a light
 * border (padding of a light parent) for readers.
 */
#pragma once

#include "graphics/canvas.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const lv_obj_class_t lv_qrcode_class;

lv_obj_t* lv_qrcode_create(lv_obj_t* parent);
/* Side in pixels (default 100); the code is drawn again. */
void lv_qrcode_set_size(lv_obj_t* obj, int32_t size);
void lv_qrcode_set_dark_color(lv_obj_t* obj, lv_color_t color);
void lv_qrcode_set_light_color(lv_obj_t* obj, lv_color_t color);
/* Encodes data_len bytes. LV_RESULT_INVALID (and a light square) when the data is empty or does
 * not fit the size at one pixel a module. */
lv_result_t lv_qrcode_update(lv_obj_t* obj, const void* data, uint32_t data_len);
/* Modules a side of the last code, 0 without one. */
int32_t lv_qrcode_get_module_count(const lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
