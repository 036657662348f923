/*
 * A GTK drawing area that shows a caption as LED cells and offers the same line to screen readers
 * as text. The caption setter is the hub: it stores the raw bytes, derives the readable text and
 * the cells from them, and then tells whoever depends on each. Drawing reads the cells and the
 * scale, while the accessible object finds its widget and reads the text. The accessible's type is
 * made at run time, when a screen reader's side first asks for it, and needs a suitable parent
 * type from the loaded accessibility module.
 */
#include "lcdwindow/lednumber.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "lcdwindow/lcdtext.h"
#include "lcdwindow/ledrender.h"
#include "link/utf8.h"

namespace lcd = tessaloom::lcd;

// Three forms of one caption, which the setter keeps in step: the raw bytes, the lit segments and
// the readable text. It lives in memory that GLib allocates and frees, so its constructor and
// destructor are called by hand.
struct _TLEDNumberPrivate {
  std::string caption;
  std::array<uint32_t, lcd::kLcdWidth> cells;
  std::string text;         // the caption as a screen reader reads it: valid UTF-8
  bool accessible = false;  // one was made, so changes are reported to it
  double scale = 1.0;       // the drawing's size over its size on a 96 dpi screen
};

G_DEFINE_TYPE_WITH_PRIVATE(TLEDNumber, tled_number, GTK_TYPE_DRAWING_AREA)

namespace {

// GObject reserves property id 0, so the first real one is 1.
enum { kPropZero, kPropCaption, kPropCount };
GParamSpec* caption_pspec = nullptr;

gboolean Expose(GtkWidget* widget, GdkEventExpose* event) {
  if (!gtk_widget_is_drawable(widget)) return FALSE;
  TLEDNumberPrivate* priv = TLED_NUMBER(widget)->priv;
  GtkAllocation area;
  // Just the size is used: a drawing area has its own GdkWindow, so drawing starts at 0, 0
  // whatever the allocation's x and y are.
  gtk_widget_get_allocation(widget, &area);
  cairo_t* cr = gdk_cairo_create(gtk_widget_get_window(widget));
  gdk_cairo_region(cr, event->region);
  cairo_clip(cr);
  int width = area.width, height = area.height;
  // The drawing works in unscaled units, so the size is divided by the scale and rounded up to
  // leave no bare edge: 301 pixels at 1.5 give 201 units, which cover 301.5 pixels.
  if (priv->scale != 1.0) {
    cairo_scale(cr, priv->scale, priv->scale);
    width = static_cast<int>(std::ceil(width / priv->scale));
    height = static_cast<int>(std::ceil(height / priv->scale));
  }
  lcd::DrawLedLine(cr, priv->cells, width, height);
  cairo_destroy(cr);
  return FALSE;
}

void SizeRequest(GtkWidget* widget, GtkRequisition* requisition) {
  const double scale = TLED_NUMBER(widget)->priv->scale;
  requisition->width = static_cast<gint>(std::lround(lcd::kLedLineWidth * scale));
  requisition->height = static_cast<gint>(std::lround(lcd::kLedLineHeight * scale));
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  if (id == kPropCaption) {
    // Length -1 makes the setter measure the string, and a null string becomes an empty caption.
    tled_number_set_caption(TLED_NUMBER(object), g_value_get_string(value), -1);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  if (id == kPropCaption) {
    // A reader of the property sees the caption up to its first zero byte; tled_number_get_caption
    // also gives the full length.
    g_value_set_string(value, TLED_NUMBER(object)->priv->caption.c_str());
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void Finalize(GObject* object) {
  // GLib releases the private block as raw memory, so without this call the heap storage of the
  // strings would leak.
  TLED_NUMBER(object)->priv->~TLEDNumberPrivate();
  G_OBJECT_CLASS(tled_number_parent_class)->finalize(object);
}

// ---- What a screen reader sees: a read-only line of text ----
//
// The accessible type derives, at run time, from the one the accessibility
// module gives a drawing area, so the line keeps its states, extents and
// focus events, and adds the text.

GType accessible_parent = 0;
AtkObjectClass* accessible_parent_class = nullptr;

// A client can hold the accessible longer than the widget lives. The widget is then null, fails
// the type check, and the line reads as empty.
TLEDNumber* LineOf(AtkText* text) {
  GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(text));
  return TLED_IS_NUMBER(widget) ? TLED_NUMBER(widget) : nullptr;
}

const std::string& TextOf(AtkText* text) {
  // Static, because the function returns a reference that must stay valid after the call.
  static const std::string none;
  TLEDNumber* line = LineOf(text);
  return line != nullptr ? line->priv->text : none;
}

// ATK offsets count characters, not bytes: "ü" is one character in two bytes.
gint CharCount(const std::string& text) {
  return static_cast<gint>(g_utf8_strlen(text.data(), static_cast<gssize>(text.size())));
}

// Characters [start, end) of the text; end < 0 means to its end.
gchar* Slice(const std::string& text, gint start, gint end) {
  // `end` is settled first and `start` is then held within 0 to `end`, so a reversed or overlong
  // range gives an empty string. In "12 °C", characters 3 to 4 are bytes 3 to 5, the two bytes of
  // the degree sign. The caller frees the copy.
  const gint count = CharCount(text);
  if (end < 0 || end > count) end = count;
  start = std::clamp(start, 0, end);
  const char* from = g_utf8_offset_to_pointer(text.data(), start);
  const char* to = g_utf8_offset_to_pointer(text.data(), end);
  return g_strndup(from, static_cast<gsize>(to - from));
}

gchar* GetText(AtkText* text, gint start, gint end) {
  return Slice(TextOf(text), start, end);
}

gint GetCharacterCount(AtkText* text) {
  return CharCount(TextOf(text));
}

gunichar GetCharacterAt(AtkText* text, gint offset) {
  const std::string& value = TextOf(text);
  // The offset is checked first because g_utf8_offset_to_pointer does no bounds check of its own.
  if (offset < 0 || offset >= CharCount(value)) return 0;
  return g_utf8_get_char(g_utf8_offset_to_pointer(value.data(), offset));
}

// The line is one line: a character at a time, or all of it.
gchar* GetTextAtOffset(AtkText* text, gint offset, AtkTextBoundary boundary, gint* start,
                       gint* end) {
  const std::string& value = TextOf(text);
  const gint count = CharCount(value);
  // Past the end the range is empty: offset 25 in a line of 20 characters gives start 20 and end
  // 20. Other boundaries ignore the offset.
  if (boundary == ATK_TEXT_BOUNDARY_CHAR) {
    *start = std::clamp(offset, 0, count);
    *end = std::min(*start + 1, count);
  } else {
    *start = 0;
    *end = count;
  }
  return Slice(value, *start, *end);
}

gint GetCaretOffset(AtkText*) {
  return 0;
}

// One run without attributes: the whole line looks alike.
AtkAttributeSet* GetRunAttributes(AtkText* text, gint, gint* start, gint* end) {
  *start = 0;
  *end = CharCount(TextOf(text));
  // An AtkAttributeSet is a GSList, so null is a valid empty set.
  return nullptr;
}

void InitText(gpointer interface, gpointer) {
  auto* iface = static_cast<AtkTextIface*>(interface);
  iface->get_text = GetText;
  iface->get_character_count = GetCharacterCount;
  iface->get_character_at_offset = GetCharacterAt;
  iface->get_text_at_offset = GetTextAtOffset;
  iface->get_caret_offset = GetCaretOffset;
  iface->get_run_attributes = GetRunAttributes;
}

void InitializeAccessible(AtkObject* accessible, gpointer data) {
  // The parent goes first because it ties the accessible to its widget; whatever role it chose is
  // then replaced.
  accessible_parent_class->initialize(accessible, data);
  atk_object_set_role(accessible, ATK_ROLE_TEXT);
}

AtkStateSet* AccessibleStates(AtkObject* accessible) {
  // The parent's set comes with a reference, which is handed on to the caller.
  AtkStateSet* states = accessible_parent_class->ref_state_set(accessible);
  atk_state_set_add_state(states, ATK_STATE_READ_ONLY);
  atk_state_set_add_state(states, ATK_STATE_SINGLE_LINE);
  return states;
}

void InitAccessibleClass(gpointer klass, gpointer) {
  // Peeking takes no reference. The parent class is sure to exist here, since GLib initializes it
  // before a class derived from it.
  accessible_parent_class = ATK_OBJECT_CLASS(g_type_class_peek(accessible_parent));
  AtkObjectClass* atk_class = ATK_OBJECT_CLASS(klass);
  atk_class->initialize = InitializeAccessible;
  atk_class->ref_state_set = AccessibleStates;
}

// 0 where no accessibility module is loaded: the toolkit's plain object is enough then.
GType AccessibleType() {
  // Kept after the first success, because a type name can be registered just once. A result of 0
  // is not kept, so a later call looks again.
  static GType type = 0;
  if (type != 0) return type;
  AtkObjectFactory* factory =
      atk_registry_get_factory(atk_get_default_registry(), GTK_TYPE_DRAWING_AREA);
  const GType parent = factory != nullptr ? atk_object_factory_get_accessible_type(factory) : 0;
  // With no module loaded, the registry offers ATK's no-op type, which is not a GtkAccessible and
  // so could not lead LineOf to the widget.
  if (!g_type_is_a(parent, GTK_TYPE_ACCESSIBLE)) return 0;
  // Must be set before the first instance is made, as that is when InitAccessibleClass runs and
  // reads it.
  accessible_parent = parent;
  GTypeQuery query;
  // The parent's structs are known only at run time, so their sizes are queried. The derived type
  // adds no fields and can use them unchanged.
  g_type_query(parent, &query);
  GTypeInfo info{};
  info.class_size = static_cast<guint16>(query.class_size);
  info.instance_size = static_cast<guint16>(query.instance_size);
  info.class_init = InitAccessibleClass;
  type = g_type_register_static(parent, "TLEDNumberAccessible", &info, GTypeFlags{});
  const GInterfaceInfo text{InitText, nullptr, nullptr};
  // Added before an instance exists, since GLib does not accept a new interface on a class already
  // initialized.
  g_type_add_interface_static(type, ATK_TYPE_TEXT, &text);
  return type;
}

AtkObject* GetAccessible(GtkWidget* widget) {
  static const GQuark key = g_quark_from_static_string("tessaloom-led-accessible");
  // The widget owns its accessible through this data entry, so repeated calls return the same
  // object and callers borrow it.
  if (auto* made = static_cast<AtkObject*>(g_object_get_qdata(G_OBJECT(widget), key))) return made;
  const GType type = AccessibleType();
  // The `accessible` flag stays false on this path, so the setter sends no text signals to an
  // object that may not have them.
  if (type == 0) return GTK_WIDGET_CLASS(tled_number_parent_class)->get_accessible(widget);
  AtkObject* accessible = ATK_OBJECT(g_object_new(type, nullptr));
  atk_object_initialize(accessible, widget);
  g_object_set_qdata_full(G_OBJECT(widget), key, accessible, g_object_unref);
  TLED_NUMBER(widget)->priv->accessible = true;
  return accessible;
}

}  // namespace

static void tled_number_class_init(TLEDNumberClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = SetProperty;
  object_class->get_property = GetProperty;
  object_class->finalize = Finalize;
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->expose_event = Expose;
  widget_class->size_request = SizeRequest;
  widget_class->get_accessible = GetAccessible;
  // Explicit notify means that setting the property does not announce a change by itself; the
  // setter does so, and only when the bytes differ.
  caption_pspec =
      g_param_spec_string("caption", "Caption", "The bytes shown on the LED line", "",
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                   G_PARAM_EXPLICIT_NOTIFY));
  g_object_class_install_property(object_class, kPropCaption, caption_pspec);
}

// The empty braces also zero `cells`, so a new line is consistent from the start: an empty caption
// and dark cells.
static void tled_number_init(TLEDNumber* self) {
  // GLib hands out zeroed memory; the C++ members need constructing.
  self->priv = new (tled_number_get_instance_private(self)) TLEDNumberPrivate{};
  // A screen reader's user reaches each line with Tab and the arrow keys.
  gtk_widget_set_can_focus(GTK_WIDGET(self), TRUE);
}

GtkWidget* tled_number_new(void) {
  return GTK_WIDGET(g_object_new(TLED_TYPE_NUMBER, nullptr));
}

void tled_number_set_caption(TLEDNumber* self, const char* bytes, gssize len) {
  g_return_if_fail(TLED_IS_NUMBER(self));
  if (bytes == nullptr) {
    bytes = "";
    len = 0;
  }
  // A given length may cover zero bytes inside the caption; a negative one means the string ends
  // at its first zero byte.
  const std::string_view text(bytes, len < 0 ? std::strlen(bytes) : static_cast<std::size_t>(len));
  TLEDNumberPrivate* priv = self->priv;
  if (text == priv->caption) return;
  priv->caption.assign(text);

  GtkWidget* widget = GTK_WIDGET(self);
  // After the swap, priv->text holds the new text and old_text the one to report as removed.
  std::string old_text = tessaloom::link::ToDisplayUtf8(priv->caption);
  old_text.swap(priv->text);
  if (priv->accessible) {
    // Reported as changed text, never as a new name: a focused line that
    // changes every second is read when asked, not each time.
    AtkObject* accessible = gtk_widget_get_accessible(widget);
    // Start and length are in characters. The new text is already stored, so a listener that asks
    // back during either signal gets the new line.
    g_signal_emit_by_name(accessible, "text-remove", 0, CharCount(old_text), old_text.c_str());
    g_signal_emit_by_name(accessible, "text-insert", 0, CharCount(priv->text), priv->text.c_str());
  }

  const auto cells = lcd::LayoutCells(priv->caption);
  // Different captions can light the same segments, as "abc" and "ABC" do; that needs no redraw,
  // but the property change is still announced.
  if (cells != priv->cells) {
    priv->cells = cells;
    gtk_widget_queue_draw(widget);
  }
  g_object_notify_by_pspec(G_OBJECT(self), caption_pspec);
}

void tled_number_set_scale(TLEDNumber* self, double scale) {
  g_return_if_fail(TLED_IS_NUMBER(self));
  // Out-of-range values are logged and ignored, and NaN fails the comparison too, so Expose can
  // divide by the scale.
  g_return_if_fail(scale >= 1.0 && scale <= 8.0);
  if (self->priv->scale == scale) return;
  self->priv->scale = scale;
  // A resize, not just a redraw, because the requested size depends on the scale.
  gtk_widget_queue_resize(GTK_WIDGET(self));
}

// The pointer belongs to the widget and holds until the caption next changes. Take the length as
// well where the bytes may include zeros.
const char* tled_number_get_caption(TLEDNumber* self, gsize* len) {
  g_return_val_if_fail(TLED_IS_NUMBER(self), nullptr);
  if (len != nullptr) *len = self->priv->caption.size();
  return self->priv->caption.c_str();
}
