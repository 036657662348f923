// TLEDNumber: one LED line of the virtual LCD as a GTK 2 widget. The type
// is registered as "TLEDNumber", so window designs can name it; register it
// with g_type_ensure(TLED_TYPE_NUMBER) before loading such a design.
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define TLED_TYPE_NUMBER (tled_number_get_type())
#define TLED_NUMBER(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), TLED_TYPE_NUMBER, TLEDNumber))
#define TLED_IS_NUMBER(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), TLED_TYPE_NUMBER))

typedef struct _TLEDNumber TLEDNumber;
typedef struct _TLEDNumberClass TLEDNumberClass;
typedef struct _TLEDNumberPrivate TLEDNumberPrivate;

struct _TLEDNumber {
  GtkDrawingArea parent;
  TLEDNumberPrivate* priv;
};

struct _TLEDNumberClass {
  GtkDrawingAreaClass parent_class;
};

// Not G_GNUC_CONST: a call made only to register the type must not be
// optimised away.
GType tled_number_get_type(void);

GtkWidget* tled_number_new(void);

// The text is bytes, kept exactly (not necessarily UTF-8, may hold NULs);
// len < 0 means `bytes` is NUL-terminated. Redraws only on a real change.
void tled_number_set_caption(TLEDNumber* self, const char* bytes, gssize len);

// Draws the line `scale` times its size on a 96 dpi screen (1 to 8), for
// denser screens.
void tled_number_set_scale(TLEDNumber* self, double scale);

// The current text, NUL-terminated, owned by the widget; `len` (optional)
// receives its length in bytes.
const char* tled_number_get_caption(TLEDNumber* self, gsize* len);

G_END_DECLS
