#pragma once

#include "ble_per_test.h"
#include "var_item_list.h"

#define BLE_PER_TEST_TAG "BlePerTest"

/* The settings rows, each change logged and kept in `settings`. */
void ble_per_test_add_rows(VarItemList* list, BlePerCliSettings* settings);
