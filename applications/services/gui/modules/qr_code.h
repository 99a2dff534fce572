/*
 * The QR code the screens show: the graphics library's QR code (graphics/qrcode.h) under the
 * class name "qr_code-qr", by which themes and tests know it. It is drawn, sized and coloured
 * with the library's lv_qrcode_* calls. Needs the GUI lock; a NULL parent stops the system.
 */
#pragma once

#include "graphics/qrcode.h"
#include "widget.h"

extern const lv_obj_class_t qr_code_qr_class;

/* A QR code without data under parent; lv_obj_delete frees it (or its parent's deletion). */
lv_obj_t* qr_code_qr_alloc(Widget* parent);
