// The column lines of a tree view's grid, drawn where they are seen.
#pragma once

#include <gtk/gtk.h>

namespace tessaloom::shell {

// GTK 2's tree view strokes each dotted column line down the height of all
// its rows at every repaint, and cairo makes every dot of it, seen or not: at
// 10,000 rows that is 7 ms a repaint, most of the repaint. From here on the
// view draws only its row lines, and the column lines are stroked as the view
// would stroke them, the same dots in the same places, over the rows being
// repainted only. Nothing changes on screen. Does nothing to a view without
// column lines.
void DrawColumnLinesWhereRepainted(GtkTreeView* view);

}  // namespace tessaloom::shell
