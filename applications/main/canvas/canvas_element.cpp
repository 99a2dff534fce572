/* Elements and their arrays: deep copies, so that a request's elements belong to whoever holds
 * them (the caller's until posted, the canvas thread's after). */
#include <cstring>
#include <vector>

#include "canvas_app.h"
#include "mivo/core/check.h"

// Keeps elements as separately allocated objects whose strings belong to them alone. An element
// starts in init or as a clone, has its texts replaced through the setter and ends in clear, which
// releases its strings whatever its type. The array owns its elements and passes the same deep
// copy and release on to each of them. It stores pointers, so an element handed out by push or get
// stays where it is while the array grows.
struct CanvasElementsArray {
    std::vector<CanvasElement*> elements;
};

namespace {

char* copy_text(const char* text) {
    if(text == nullptr) return nullptr;
    size_t size = std::strlen(text) + 1;
    char* copy = new char[size];
    std::memcpy(copy, text, size);
    return copy;
}

MivoString* copy_string(const MivoString* string) {
    return string ? mivo_string_alloc_set(string) : nullptr;
}

// Takes the pointer by reference so that the owner's field is reset too, and a second call does
// nothing.
void free_string(MivoString*& string) {
    if(string) mivo_string_free(string);
    string = nullptr;
}

} // namespace

// The old text is deleted before the new one is copied, so `text` must not point into the string
// being replaced. The field must hold NULL or an array from new[].
void canvas_element_set_text(char** field, const char* text) {
    mivo_check(field != nullptr);
    delete[] *field;
    *field = copy_text(text);
}

// Overwrites the element without releasing anything, so one already in use has to be cleared
// first. Only the strings of the given type are allocated; those of the other types stay NULL.
void canvas_element_init(CanvasElement* element, CanvasElementType type) {
    mivo_check(element != nullptr && type < CanvasElementTypeMax);
    *element = CanvasElement{};
    element->type = type;
    element->align = AlignTopLeft;
    // The id is an owned string from the start, as canvas_app_apply_element insists on one that is
    // not NULL.
    element->id = copy_text("");
    switch(type) {
    case CanvasElementTypeImage: element->image.file_path = mivo_string_alloc(); break;
    case CanvasElementTypeAnimPlayer:
        element->anim.file_path = mivo_string_alloc();
        element->anim.section = mivo_string_alloc();
        break;
    case CanvasElementTypeText:
        element->text.text_str = copy_text("");
        element->text.font_path = copy_text("");
        element->text.color = {255, 255, 255, 255};
        break;
    case CanvasElementTypeCountdown: element->countdown.color = {255, 255, 255, 255}; break;
    default: break;
    }
}

// Needs no look at the type: strings that the type does not use are NULL, and releasing those does
// nothing.
void canvas_element_clear(CanvasElement* element) {
    mivo_check(element != nullptr);
    delete[] element->id;
    free_string(element->image.file_path);
    free_string(element->anim.file_path);
    free_string(element->anim.section);
    delete[] element->text.text_str;
    delete[] element->text.font_path;
    *element = CanvasElement{};
}

void canvas_element_clone(CanvasElement* target, const CanvasElement* source) {
    mivo_check(target != nullptr && source != nullptr);
    *target = *source;
    // The plain assignment has copied the source's pointers, so each owned one is replaced here.
    // An owned field added to CanvasElement needs a line here and in canvas_element_clear, or two
    // elements would free the same memory.
    target->id = copy_text(source->id);
    target->image.file_path = copy_string(source->image.file_path);
    target->anim.file_path = copy_string(source->anim.file_path);
    target->anim.section = copy_string(source->anim.section);
    target->text.text_str = copy_text(source->text.text_str);
    target->text.font_path = copy_text(source->text.font_path);
}

CanvasElementsArray* canvas_elements_array_alloc(void) {
    return new CanvasElementsArray{};
}

void canvas_elements_array_free(CanvasElementsArray* array) {
    mivo_check(array != nullptr);
    for(CanvasElement* element : array->elements) {
        canvas_element_clear(element);
        delete element;
    }
    delete array;
}

CanvasElement* canvas_elements_array_push(CanvasElementsArray* array, CanvasElementType type) {
    mivo_check(array != nullptr);
    auto* element = new CanvasElement{};
    canvas_element_init(element, type);
    array->elements.push_back(element);
    return element;
}

size_t canvas_elements_array_size(const CanvasElementsArray* array) {
    mivo_check(array != nullptr);
    return array->elements.size();
}

// The array keeps ownership; the pointer holds until canvas_elements_array_free. An index equal to
// the size already fails the check.
CanvasElement* canvas_elements_array_get(const CanvasElementsArray* array, size_t index) {
    mivo_check(array != nullptr && index < array->elements.size());
    return array->elements[index];
}

CanvasElementsArray* canvas_elements_array_clone(const CanvasElementsArray* array) {
    mivo_check(array != nullptr);
    auto* copy = new CanvasElementsArray{};
    copy->elements.reserve(array->elements.size());
    for(const CanvasElement* element : array->elements) {
        // Starts zeroed, as canvas_element_clone overwrites its target without freeing what it
        // held.
        auto* clone = new CanvasElement{};
        canvas_element_clone(clone, element);
        copy->elements.push_back(clone);
    }
    return copy;
}
