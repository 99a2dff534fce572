/*
 * The image widget.
 */
#include "widgets/image_i.h"

#include "graphics/draw_image.h"
#include "graphics/image_decoder.h"
#include "graphics/log.h"
#include "graphics/mem.h"
#include "graphics/style.h"

namespace {

// Shows one image source inside the widget's content area. lv_image_set_src has a decoder read the
// header, then stores the source with its type and size; the self-size event reports that size,
// and the draw event places the image by its alignment and passes it to lv_draw_image. The four
// source fields change together, and release_src puts them back to the empty state. A path is held
// as the widget's own copy, whereas a descriptor stays the caller's and must outlive its use here.
lv_image_t* as_image(const lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    LV_ASSERT_MSG(lv_obj_has_class(obj, &lv_image_class), "lv_image: not an image");
    return reinterpret_cast<lv_image_t*>(const_cast<lv_obj_t*>(obj));
}

// The type decides about ownership: only a path was allocated by the widget. After the reset a
// second call finds nothing to free.
void release_src(lv_image_t* img) {
    if(img->src_type == LV_IMAGE_SRC_FILE) lv_free(const_cast<void*>(img->src));
    img->src = nullptr;
    img->src_type = LV_IMAGE_SRC_UNKNOWN;
    img->w = 0;
    img->h = 0;
}

/* Where the image lies inside the content area for the inner alignment. */
lv_area_t image_area(const lv_image_t* img, const lv_area_t& content) {
    // These two modes take the whole content area, whatever the size of the source.
    if(img->align == LV_IMAGE_ALIGN_STRETCH || img->align == LV_IMAGE_ALIGN_AUTO_TRANSFORM) return content;
    // The offsets turn negative when the image is larger than the content: 140 pixels centred in
    // 100 give x = -20, so 20 pixels stick out on either side. draw_image clips them.
    const int32_t cw = lv_area_get_width(&content), ch = lv_area_get_height(&content);
    int32_t x = 0, y = 0;
    switch(img->align) {
        case LV_IMAGE_ALIGN_TOP_LEFT: case LV_IMAGE_ALIGN_TILE: break;
        case LV_IMAGE_ALIGN_TOP_MID: x = (cw - img->w) / 2; break;
        case LV_IMAGE_ALIGN_TOP_RIGHT: x = cw - img->w; break;
        case LV_IMAGE_ALIGN_BOTTOM_LEFT: y = ch - img->h; break;
        case LV_IMAGE_ALIGN_BOTTOM_MID: x = (cw - img->w) / 2; y = ch - img->h; break;
        case LV_IMAGE_ALIGN_BOTTOM_RIGHT: x = cw - img->w; y = ch - img->h; break;
        case LV_IMAGE_ALIGN_LEFT_MID: y = (ch - img->h) / 2; break;
        case LV_IMAGE_ALIGN_RIGHT_MID: x = cw - img->w; y = (ch - img->h) / 2; break;
        default: x = (cw - img->w) / 2; y = (ch - img->h) / 2; break;
    }
    // Both ends are inclusive: content.x1 = 10, x = 20 and a width of 60 give 30 to 89.
    return {content.x1 + x, content.y1 + y, content.x1 + x + img->w - 1, content.y1 + y + img->h - 1};
}

void draw_image(lv_image_t* img, lv_layer_t* layer) {
    if(img->src == nullptr || img->w <= 0 || img->h <= 0) return;
    lv_obj_t* obj = &img->obj;
    lv_draw_image_dsc_t dsc;
    lv_obj_init_draw_image_dsc(obj, LV_PART_MAIN, &dsc);
    if(dsc.opa <= LV_OPA_MIN) return;
    // Set after the init call, which fills the descriptor from the style.
    dsc.src = img->src;
    dsc.antialias = img->antialias;
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    lv_area_t area = image_area(img, content);
    lv_area_t saved_clip = layer->_clip_area;
    // Narrows the clip to the content area, so an image larger than it does not run over the
    // padding or the neighbours. Without any overlap nothing is drawn.
    if(lv_area_intersect(&layer->_clip_area, &saved_clip, &content)) lv_draw_image(layer, &dsc, &area);
    // Restored in both cases, since objects drawn later use the same layer.
    layer->_clip_area = saved_clip;
}

void image_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    LV_UNUSED(class_p);
    auto* img = reinterpret_cast<lv_image_t*>(obj);
    // Tells release_src that there is no path to free yet.
    img->src_type = LV_IMAGE_SRC_UNKNOWN;
    img->align = LV_IMAGE_ALIGN_CENTER;
    img->antialias = true;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
}

void image_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    LV_UNUSED(class_p);
    release_src(reinterpret_cast<lv_image_t*>(obj));
}

void image_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    LV_UNUSED(class_p);
    if(lv_obj_event_base(&lv_image_class, e) != LV_RESULT_OK) return;
    auto* img = reinterpret_cast<lv_image_t*>(lv_event_get_current_target_obj(e));
    switch(lv_event_get_code(e)) {
        case LV_EVENT_GET_SELF_SIZE: {
            lv_point_t* p = lv_event_get_self_size_info(e);
            // The size in the event is only ever raised, so a larger one already there stands: 50
            // x 50 with an image of 80 x 20 becomes 80 x 50.
            if(img->w > p->x) p->x = img->w;
            if(img->h > p->y) p->y = img->h;
            break;
        }
        case LV_EVENT_DRAW_MAIN:
            draw_image(img, lv_event_get_layer(e));
            break;
        default:
            break;
    }
}

} // namespace

extern "C" {

// Width and height default to the content, so the widget takes the size that image_event reports.
// A class built on this one needs a record that starts with lv_image_t and its own instance_size.
const lv_obj_class_t lv_image_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = image_constructor,
    .destructor_cb = image_destructor,
    .event_cb = image_event,
    .user_data = nullptr,
    .name = "image",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(lv_image_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

lv_obj_t* lv_image_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_image_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// Null clears the image. A source that no decoder reads clears it too, with a warning, so the old
// picture does not stay on.
void lv_image_set_src(lv_obj_t* obj, const void* src) {
    lv_image_t* img = as_image(obj);
    // Marks the area covered now, before the new source can change the size; the call at the end
    // marks the area covered afterwards.
    lv_obj_invalidate(obj);
    if(src == nullptr) {
        release_src(img);
        lv_obj_refresh_self_size(obj);
        return;
    }
    lv_image_src_t type = lv_image_src_get_type(src);
    lv_image_header_t header;
    // The type is tested first, so the decoder is asked only about files and descriptors. The
    // header is used only after it reports success.
    if((type != LV_IMAGE_SRC_FILE && type != LV_IMAGE_SRC_VARIABLE) || lv_image_decoder_get_info(src, &header) != LV_RESULT_OK) {
        if(type == LV_IMAGE_SRC_FILE) LV_LOG_WARN("Image %s: no decoder could read it", static_cast<const char*>(src));
        else LV_LOG_WARN("Image source not recognised");
        release_src(img);
        lv_obj_refresh_self_size(obj);
        return;
    }
    /* Copy before releasing: src may be the path the image holds now. */
    const void* kept = type == LV_IMAGE_SRC_FILE ? lv_strdup(static_cast<const char*>(src)) : src;
    release_src(img);
    // A descriptor is held by address. Its width and height are read only here, so after changing
    // them in place the caller has to set the source again.
    img->src = kept;
    img->src_type = type;
    img->w = header.w;
    img->h = header.h;
    lv_obj_refresh_self_size(obj);
    lv_obj_invalidate(obj);
}

const void* lv_image_get_src(const lv_obj_t* obj) {
    return as_image(obj)->src;
}

// Zero while no source is set; the same goes for the height.
int32_t lv_image_get_src_width(const lv_obj_t* obj) {
    return as_image(obj)->w;
}

int32_t lv_image_get_src_height(const lv_obj_t* obj) {
    return as_image(obj)->h;
}

// Alignment moves the image inside the box but does not alter the reported size, so a redraw is
// enough.
void lv_image_set_inner_align(lv_obj_t* obj, lv_image_align_t align) {
    as_image(obj)->align = align;
    lv_obj_invalidate(obj);
}

lv_image_align_t lv_image_get_inner_align(const lv_obj_t* obj) {
    return as_image(obj)->align;
}

// Takes effect at the next draw; it does not request one.
void lv_image_set_antialias(lv_obj_t* obj, bool antialias) {
    as_image(obj)->antialias = antialias;
}

bool lv_image_get_antialias(const lv_obj_t* obj) {
    return as_image(obj)->antialias;
}

} // extern "C"
