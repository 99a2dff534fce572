/*
 * The list of editable values: a column of entries, each a label and an editor showing the value
 * between two arrows. The encoder walks the entries (Up: the next one, Down: the previous one, no
 * wrap); Ok or Start begins editing the focused entry, where Up and Down change its value, and Ok,
 * Start or Back end it (Back also reports the value to the entry's callback).
 *
 * Values are steps on a grid of multiples of the step, always within min..max: Up goes to the
 * next multiple above the value, Down to the one below (42 with step 5: 45 up, 40 down), each
 * clamped to the range.
 *
 * All calls need the GUI lock; a NULL list, item or label, and the misuse named below, stop the
 * system.
 */
#pragma once

#include <cstdint>

#include "widget.h"

typedef struct VarItemList VarItemList;
typedef struct VarItem VarItem;
typedef void (*VarItemChangeCallback)(VarItem* item, void* context);

typedef enum : uint8_t {
    VarItemTypeSpinbox = 0,
    VarItemTypeTimebox = 1,
    VarItemTypeSelector = 2,
    VarItemTypeSwitch = 3,
    VarItemTypeMax = 4,
} VarItemType;

typedef enum : uint32_t {
    VarItemFlagMinIsInf = 1, /* min is shown as "∞" */
    VarItemFlagMaxIsInf = 2, /* max is shown as "∞" */
} VarItemFlag;

typedef struct {
    const char* key;
    int32_t value;
} VarItemKeyValue;

VarItemList* var_item_list_alloc(Widget* parent);
void var_item_list_free(VarItemList* list);
Widget* var_item_list_get_base(VarItemList* list);

/* A number shown as "<value> <suffix>" (suffix may be NULL). max below min stops the system with
 * "Range error: min > max"; a step below 1 (0 is allowed only with min = max), or a range that is
 * not a whole number of steps, with a "Step error". */
VarItem* var_item_list_add_spinbox(VarItemList* list, const char* label, const char* suffix, int32_t min,
                                   int32_t max, int32_t step, VarItemChangeCallback callback, void* context);
/* Minutes, shown as "45 m", "2 h" or "1:30"; range and step as for the spinbox. */
VarItem* var_item_list_add_timebox(VarItemList* list, const char* label, int32_t min, int32_t max, int32_t step,
                                   VarItemChangeCallback callback, void* context);
/* One of count texts (copied), by index 0..count - 1; NULL choices or a count of 0 stop the
 * system. */
VarItem* var_item_list_add_selector(VarItemList* list, const char* label, const char* suffix,
                                    const char* const* choices, uint32_t count, VarItemChangeCallback callback,
                                    void* context);
/* As the selector, with the keys of the pairs as its texts. */
VarItem* var_item_list_add_selector_key_value(VarItemList* list, const char* label, const char* suffix,
                                              const VarItemKeyValue* choices, uint32_t count,
                                              VarItemChangeCallback callback, void* context);
/* "Off" (0) or "On" (1). */
VarItem* var_item_list_add_switch(VarItemList* list, const char* label, VarItemChangeCallback callback,
                                  void* context);

/* Clamped to min..max; no callback. */
void var_item_set_value(VarItem* item, int32_t value);
/* The first choice from min to max whose pair has that value; none has it: the last choice.
 * choices holds one pair per choice of the item. */
void var_item_set_value_key_value(VarItem* item, const VarItemKeyValue* choices, int32_t value);
int32_t var_item_get_value(VarItem* item);
/* VarItemFlag bits. */
void var_item_set_flags(VarItem* item, uint32_t flags);
