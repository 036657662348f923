#include "lcdwindow/lednumber.h"

#include <array>
#include <cstring>
#include <new>
#include <string>

#include "lcdwindow/lcdtext.h"
#include "lcdwindow/ledrender.h"
#include "link/utf8.h"

namespace lcd = tessaloom::lcd;

struct _TLEDNumberPrivate {
  std::string caption;
  std::array<uint32_t, lcd::kLcdWidth> cells;
};

G_DEFINE_TYPE_WITH_PRIVATE(TLEDNumber, tled_number, GTK_TYPE_DRAWING_AREA)

namespace {

enum { kPropZero, kPropCaption, kPropCount };
GParamSpec* caption_pspec = nullptr;

gboolean Expose(GtkWidget* widget, GdkEventExpose* event) {
  if (!gtk_widget_is_drawable(widget)) return FALSE;
  TLEDNumberPrivate* priv = TLED_NUMBER(widget)->priv;
  GtkAllocation area;
  gtk_widget_get_allocation(widget, &area);
  cairo_t* cr = gdk_cairo_create(gtk_widget_get_window(widget));
  gdk_cairo_region(cr, event->region);
  cairo_clip(cr);
  lcd::DrawLedLine(cr, priv->cells, area.width, area.height);
  cairo_destroy(cr);
  return FALSE;
}

void SizeRequest(GtkWidget*, GtkRequisition* requisition) {
  requisition->width = lcd::kLedLineWidth;
  requisition->height = lcd::kLedLineHeight;
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  if (id == kPropCaption) {
    tled_number_set_caption(TLED_NUMBER(object), g_value_get_string(value), -1);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  if (id == kPropCaption) {
    g_value_set_string(value, TLED_NUMBER(object)->priv->caption.c_str());
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void Finalize(GObject* object) {
  TLED_NUMBER(object)->priv->~TLEDNumberPrivate();
  G_OBJECT_CLASS(tled_number_parent_class)->finalize(object);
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
  caption_pspec =
      g_param_spec_string("caption", "Caption", "The bytes shown on the LED line", "",
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                   G_PARAM_EXPLICIT_NOTIFY));
  g_object_class_install_property(object_class, kPropCaption, caption_pspec);
}

static void tled_number_init(TLEDNumber* self) {
  // GLib hands out zeroed memory; the C++ members need constructing.
  self->priv = new (tled_number_get_instance_private(self)) TLEDNumberPrivate{};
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
  const std::string_view text(bytes, len < 0 ? std::strlen(bytes) : static_cast<std::size_t>(len));
  TLEDNumberPrivate* priv = self->priv;
  if (text == priv->caption) return;
  priv->caption.assign(text);

  GtkWidget* widget = GTK_WIDGET(self);
  const std::string name = tessaloom::link::ToDisplayUtf8(priv->caption);
  atk_object_set_name(gtk_widget_get_accessible(widget), name.c_str());

  const auto cells = lcd::LayoutCells(priv->caption);
  if (cells != priv->cells) {
    priv->cells = cells;
    gtk_widget_queue_draw(widget);
  }
  g_object_notify_by_pspec(G_OBJECT(self), caption_pspec);
}

const char* tled_number_get_caption(TLEDNumber* self, gsize* len) {
  g_return_val_if_fail(TLED_IS_NUMBER(self), nullptr);
  if (len != nullptr) *len = self->priv->caption.size();
  return self->priv->caption.c_str();
}
