/*
 * Registers the library's QR code under a class name of its own and creates instances of it.
 */
#include "qr_code.h"

#include "mivo/core/check.h"
#include "module_class_i.h"

const lv_obj_class_t qr_code_qr_class =
    module_part_class("qr_code-qr", &lv_qrcode_class, LV_SIZE_CONTENT, LV_SIZE_CONTENT);

lv_obj_t* qr_code_qr_alloc(Widget* parent) {
    mivo_check(parent != nullptr);
    return module_create(&qr_code_qr_class, parent);
}
