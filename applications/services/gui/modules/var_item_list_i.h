#pragma once

#include "graphics/group.h"
#include "var_item_list.h"

typedef struct {
    char** text; /* owned copies */
    uint32_t count;
} VarItemSelectorChoices;

/* The value editor of an entry ("var-item-editor"): its arrows, its text and what it edits. */
typedef struct {
    lv_obj_t base;
    lv_obj_t* arrow_left;  /* "var-item-arrow" "‹", disabled at min */
    lv_obj_t* text;
    lv_obj_t* arrow_right; /* "var-item-arrow" "›", disabled at max */
    int32_t min;
    int32_t max;
    int32_t step;
    int32_t value;
    uint32_t flags;
    char* suffix;                    /* owned, or NULL */
    VarItemSelectorChoices* choices; /* owned, or NULL */
    VarItemChangeCallback callback;
    void* context;
    VarItemType type;
} VarItemEditor;

struct VarItem {
    lv_obj_t base;
    lv_obj_t* cursor; /* "var-item-cursor" "▶" */
    lv_obj_t* label;
    VarItemEditor* editor;
};

struct VarItemList {
    lv_obj_t base;
    lv_group_t* group;
    VarItemEditor* edited; /* or NULL */
};

extern const lv_obj_class_t var_item_list_class;
extern const lv_obj_class_t var_item_class;
extern const lv_obj_class_t var_item_editor_class;

/* The editor of a new entry, of that type and range, at min (var_item_editor.cpp). */
VarItemEditor* var_item_editor_create(lv_obj_t* item, VarItemType type, int32_t min, int32_t max, int32_t step);
/* Copies suffix (NULL: none) / takes count copies of texts. */
void var_item_editor_set_suffix(VarItemEditor* editor, const char* suffix);
void var_item_editor_set_choices(VarItemEditor* editor, const char* const* texts, uint32_t count);
/* Shows the value and marks the arrows at the ends of the range. */
void var_item_editor_update(VarItemEditor* editor);
/* One step up or down, clamped; false when the value was at that end already. */
bool var_item_editor_increment(VarItemEditor* editor);
bool var_item_editor_decrement(VarItemEditor* editor);
