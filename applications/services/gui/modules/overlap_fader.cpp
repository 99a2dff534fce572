/* The overlap fader. */
#include "overlap_fader.h"

#include "graphics/draw.h"
#include "graphics/event.h"
#include "graphics/flex.h"
#include "graphics/obj.h"
#include "graphics/style.h"
#include "mivo/core/check.h"
#include "module_class_i.h"

// The fader holds a callback on its target and, while it waits for a layout, one on an ancestor.
// Each pointer is non-null exactly as long as its callback is registered.
struct OverlapFader {
    lv_obj_t base;
    lv_obj_t* target;        /* or NULL */
    lv_obj_t* layout_parent; /* the ancestor whose next layout it waits for, or NULL */
    // Kept in the record because an LVGL style stores only a pointer to the gradient, which must
    // live as long as the fader uses it.
    lv_grad_dsc_t gradient_dscriptor;
    lv_align_t alignment;
};

namespace {

// The start opacity belongs to the left or top end and the end opacity to the right or bottom one.
// A fader to the left of its target touches it with its right end, so that row runs from
// transparent to opaque.
typedef struct {
    lv_align_t alignment;
    lv_grad_dir_t grad_dir;
    lv_opa_t opa_start;
    lv_opa_t opa_end;
} SideConfiguration;

/* By OverlapFaderSide: opaque where the fader touches the target. */
constexpr SideConfiguration side_configurations[] = {
    {LV_ALIGN_OUT_LEFT_MID, LV_GRAD_DIR_HOR, LV_OPA_TRANSP, LV_OPA_COVER},
    {LV_ALIGN_OUT_RIGHT_MID, LV_GRAD_DIR_HOR, LV_OPA_COVER, LV_OPA_TRANSP},
    {LV_ALIGN_OUT_TOP_MID, LV_GRAD_DIR_VER, LV_OPA_TRANSP, LV_OPA_COVER},
    {LV_ALIGN_OUT_BOTTOM_MID, LV_GRAD_DIR_VER, LV_OPA_COVER, LV_OPA_TRANSP},
};

// Declared ahead because the helpers below remove these callbacks, while the callbacks in turn
// call the helpers.
void layout_changed_cb(lv_event_t* e);
void target_deleted_cb(lv_event_t* e);

void stop_waiting(OverlapFader* fader) {
    if(fader->layout_parent != nullptr) {
        // Matching the user data removes this fader's callback only, so other faders waiting on
        // the same ancestor keep theirs.
        lv_obj_remove_event_cb_with_user_data(fader->layout_parent, layout_changed_cb, fader);
        fader->layout_parent = nullptr;
    }
}

void forget_target(OverlapFader* fader) {
    // Done whether or not there is a target. Both steps clear their pointer, so repeated calls
    // have no effect.
    stop_waiting(fader);
    if(fader->target != nullptr) {
        lv_obj_remove_event_cb_with_user_data(fader->target, target_deleted_cb, fader);
        fader->target = nullptr;
    }
}

void layout_changed_cb(lv_event_t* e) {
    auto* fader = static_cast<OverlapFader*>(lv_event_get_user_data(e));
    if(fader->target != nullptr) lv_obj_align_to(&fader->base, fader->target, fader->alignment, 0, 0);
    // The wait ends after one layout: the fader is aligned once more and does not follow later
    // moves of the target.
    stop_waiting(fader);
}

/* The target goes first: the fader lets go of it (and of its ancestor) before they are freed. */
void target_deleted_cb(lv_event_t* e) {
    forget_target(static_cast<OverlapFader*>(lv_event_get_user_data(e)));
}

void fader_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    // A floating object is skipped by its parent's layout, which would otherwise override the
    // alignment to the target.
    lv_obj_add_flag(obj, LV_OBJ_FLAG_FLOATING);
    // Full background opacity leaves the fading to the opacities of the gradient's stops.
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, 0);
}

void fader_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    // When the fader goes first, its callbacks must leave the target and the ancestor, or they
    // would later be called with a freed fader.
    forget_target(reinterpret_cast<OverlapFader*>(obj));
}

const lv_obj_class_t overlap_fader_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = fader_constructor,
    .destructor_cb = fader_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "overlap-fader",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(OverlapFader),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

} // namespace

OverlapFader* overlap_fader_alloc(Widget* parent) {
    mivo_check(parent != nullptr);
    return reinterpret_cast<OverlapFader*>(module_create(&overlap_fader_class, parent));
}

void overlap_fader_free(OverlapFader* fader) {
    mivo_check(fader != nullptr);
    lv_obj_delete(&fader->base);
}

Widget* overlap_fader_get_base(OverlapFader* fader) {
    mivo_check(fader != nullptr);
    return &fader->base;
}

void overlap_fader_align_to(OverlapFader* fader, Widget* target, OverlapFaderSide side) {
    mivo_check(fader != nullptr);
    mivo_check(target != nullptr);
    // The side is the index into side_configurations, so the table must keep the order of the
    // enum.
    mivo_check(side <= OverlapFaderSideBottom);
    // Lets go of an earlier target first, so that a fader can be aligned again without leaving
    // callbacks behind.
    forget_target(fader);
    const SideConfiguration& config = side_configurations[side];
    fader->target = target;
    lv_obj_add_event_cb(target, target_deleted_cb, LV_EVENT_DELETE, fader);
    fader->alignment = config.alignment;
    fader->gradient_dscriptor.dir = config.grad_dir;
    fader->gradient_dscriptor.stops_count = 2;
    // Both stops are black and only the opacity changes, from position 0 to 255, the full length
    // of the gradient.
    fader->gradient_dscriptor.stops[0] = {lv_color_black(), config.opa_start, 0};
    fader->gradient_dscriptor.stops[1] = {lv_color_black(), config.opa_end, 255};
    lv_obj_set_style_bg_grad(&fader->base, &fader->gradient_dscriptor, 0);
    // Right at once if the target already has its place; if a layout is still to come,
    // layout_changed_cb repeats it.
    lv_obj_align_to(&fader->base, target, config.alignment, 0, 0);
    // Looks for the nearest ancestor that arranges its children, starting above the target. If
    // there is none, no wait is set up and the alignment just made stands.
    for(lv_obj_t* ancestor = lv_obj_get_parent(target); ancestor != nullptr; ancestor = lv_obj_get_parent(ancestor)) {
        if(lv_obj_get_style_layout(ancestor, LV_PART_MAIN) != LV_LAYOUT_NONE) {
            fader->layout_parent = ancestor;
            lv_obj_add_event_cb(ancestor, layout_changed_cb, LV_EVENT_LAYOUT_CHANGED, fader);
            break;
        }
    }
}
