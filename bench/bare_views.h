/* Fair floors for the benchmarks, in plain GTK 2 and C: the main window's and
 * the LCD window's widget population built by hand (same kinds, numbers,
 * sizes and fonts, no design file), and a receiver that puts the gateway's
 * pane lines and grid rows into those widgets and does nothing else. */
#pragma once

#include <gtk/gtk.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BareViews BareViews;

/* Both windows, the main one not yet shown, the LCD one hidden. */
BareViews* bare_views_new(void);
void bare_views_free(BareViews* views);
GtkWidget* bare_views_window(BareViews* views);
GtkTextView* bare_views_pane(BareViews* views);
GtkTreeView* bare_views_grid(BareViews* views);

typedef struct BareFeed BareFeed;

/* Binds 0.0.0.0:8887 as the listener does and receives on a thread of its
 * own; the main loop's default idle takes everything queued at once.
 * "#ADDPBLIC:" texts from 127.0.0.2 become pane lines, "#ADDCGRID:" grid rows,
 * "#CONFIGCGRID:" empties the grid. NULL when the port cannot be bound. */
BareFeed* bare_feed_start(BareViews* views);
void bare_feed_stop(BareFeed* feed);

#ifdef __cplusplus
}
#endif
