#pragma once

#include "var_item_list.h"
#include "wifi_per_test.h"

#define WIFI_PER_TEST_TAG "WifiPerTest"

void wifi_per_test_add_rows(VarItemList* list, WifiPerCliSettings* settings);
