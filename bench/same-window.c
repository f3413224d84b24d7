// SPDX-License-Identifier: GPL-2.0-or-later
/* The peer of the main window: a plain C GTK 3 program with the same widgets as the program's
 * main window at its first map, and nothing behind them (no nib, no machine description, no
 * registry, no drive opened).
 *
 *   same-window RESOURCES ROWS [ROW-ICON.icns ...]
 *
 * It shows a window titled "Capacity Extender", not resizable, centred, with the menu bar (one
 * menu: About, a separator, Quit with Control-Q), and at the main window's places: the
 * application's logo (AppLogo.icns at 64 pixels), a popup of "Select a drive", a separator and
 * ROWS drive rows, each with a 16-pixel icon (from the ROW-ICON files in turn, none without
 * them), the drive image (unknownDevice.icns at 48 and 32 pixels), three one-line texts, the
 * layout bar's drawing area (an empty bar, stroked) and the two push buttons, inactive. The
 * window icon is AppIcon.icns at 16, 24, 32, 48, 64 and 128 pixels. Every image is read from
 * RESOURCES with libicns, as the program reads them: each element decoded once, on the main
 * thread, from the element nearest above the size. The first map-event of the window ends the
 * process (as bench/map-hook.c does for both). */
#include <gtk/gtk.h>
#include <icns.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
    icns_type_t type;
    int size;
} Element;

/* The elements these files hold, largest first. */
static const Element kElements[] = {{ICNS_128X128_32BIT_DATA, 128},
                                    {ICNS_48x48_32BIT_DATA, 48},
                                    {ICNS_32x32_32BIT_DATA, 32},
                                    {ICNS_16x16_32BIT_DATA, 16}};

typedef struct {
    char path[4096];
    icns_family_t* family;
    GdkPixbuf* decoded[4]; /* by kElements index */
} Family;

static Family gFamilies[16];
static int gFamilyCount;

static Family* FamilyOf(const char* path) {
    for (int i = 0; i < gFamilyCount; i++)
        if (strcmp(gFamilies[i].path, path) == 0) return &gFamilies[i];
    if (gFamilyCount == (int)(sizeof gFamilies / sizeof gFamilies[0])) return NULL;
    Family* f = &gFamilies[gFamilyCount++];
    snprintf(f->path, sizeof f->path, "%s", path);
    FILE* file = fopen(path, "rb");
    if (file != NULL) {
        if (icns_read_family_from_file(file, &f->family) != ICNS_STATUS_OK) f->family = NULL;
        fclose(file);
    }
    return f;
}

static GdkPixbuf* Decode(Family* f, int index) {
    if (f->decoded[index] != NULL || f->family == NULL) return f->decoded[index];
    icns_image_t image;
    memset(&image, 0, sizeof image);
    if (icns_get_image32_with_mask_from_family(f->family, kElements[index].type, &image) == ICNS_STATUS_OK &&
        image.imageChannels == 4 && image.imagePixelDepth == 8) {
        GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, (int)image.imageWidth, (int)image.imageHeight);
        guchar* pixels = gdk_pixbuf_get_pixels(p);
        int stride = gdk_pixbuf_get_rowstride(p);
        for (unsigned y = 0; y < image.imageHeight; y++)
            memcpy(pixels + (size_t)y * (size_t)stride, image.imageData + (size_t)y * image.imageWidth * 4,
                   (size_t)image.imageWidth * 4);
        f->decoded[index] = p;
    }
    icns_free_image(&image);
    return f->decoded[index];
}

/* The image of the file at size x size pixels (a new reference), or NULL. */
static GdkPixbuf* Icon(const char* path, int size) {
    Family* f = FamilyOf(path);
    if (f == NULL) return NULL;
    int best = 0;
    for (int i = 0; i < 4; i++)
        if (kElements[i].size >= size) best = i;
    GdkPixbuf* source = Decode(f, best);
    if (source == NULL) return NULL;
    if (gdk_pixbuf_get_width(source) == size) return g_object_ref(source);
    return gdk_pixbuf_scale_simple(source, size, size, GDK_INTERP_BILINEAR);
}

static void Resource(char* out, size_t size, const char* folder, const char* name) {
    snprintf(out, size, "%s/%s", folder, name);
}

static gboolean Mapped(GtkWidget* widget, GdkEvent* event, gpointer data) {
    (void)event, (void)data;
    gdk_display_flush(gtk_widget_get_display(widget));
    exit(0);
}

static gboolean DrawBar(GtkWidget* widget, cairo_t* cr, gpointer data) {
    (void)data;
    int width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
    cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
    cairo_rectangle(cr, 0.5, 0.5, width - 1, height - 1);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    return FALSE;
}

static gboolean IsSeparator(GtkTreeModel* model, GtkTreeIter* iter, gpointer data) {
    (void)data;
    gboolean separator = FALSE;
    gtk_tree_model_get(model, iter, 2, &separator, -1);
    return separator;
}

static void Put(GtkWidget* fixed, GtkWidget* widget, int x, int y, int width, int height) {
    gtk_widget_set_size_request(widget, width, height);
    gtk_fixed_put(GTK_FIXED(fixed), widget, x, y);
}

static GtkWidget* Image(const char* path, int size) {
    GdkPixbuf* pixbuf = Icon(path, size);
    GtkWidget* image = gtk_image_new_from_pixbuf(pixbuf);
    if (pixbuf != NULL) g_object_unref(pixbuf);
    return image;
}

static GtkWidget* Label(void) {
    GtkWidget* label = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_yalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    return label;
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 3) {
        fprintf(stderr, "usage: same-window RESOURCES ROWS [ROW-ICON.icns ...]\n");
        return 2;
    }
    const char* resources = argv[1];
    int rows = atoi(argv[2]);
    char path[4096];
    icns_set_print_errors(0);

    /* The window icon. */
    Resource(path, sizeof path, resources, "AppIcon.icns");
    static const int kIconSizes[] = {16, 24, 32, 48, 64, 128};
    GList* icons = NULL;
    for (size_t i = 0; i < sizeof kIconSizes / sizeof kIconSizes[0]; i++) {
        GdkPixbuf* icon = Icon(path, kIconSizes[i]);
        if (icon != NULL) icons = g_list_append(icons, icon);
    }
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Capacity Extender");
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    g_signal_connect(window, "map-event", G_CALLBACK(Mapped), NULL);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), box);

    /* The menu bar. */
    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(window), accel);
    GtkWidget* bar = gtk_menu_bar_new();
    GtkWidget* top = gtk_menu_item_new_with_label("Capacity Extender");
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accel);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_menu_item_new_with_label("About Capacity Extender"));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    GtkWidget* quit = gtk_menu_item_new_with_label("Quit Capacity Extender");
    gtk_widget_add_accelerator(quit, "activate", accel, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);

    GtkWidget* fixed = gtk_fixed_new();
    gtk_widget_set_size_request(fixed, 540, 300);
    gtk_box_pack_start(GTK_BOX(box), fixed, TRUE, TRUE, 0);

    Resource(path, sizeof path, resources, "AppLogo.icns");
    Put(fixed, Image(path, 64), 20, 20, 64, 64);

    /* The popup: an icon and a text per row. */
    GtkListStore* items = gtk_list_store_new(3, GDK_TYPE_PIXBUF, G_TYPE_STRING, G_TYPE_BOOLEAN);
    GtkTreeIter iter;
    gtk_list_store_insert_with_values(items, &iter, -1, 1, "Select a drive", 2, FALSE, -1);
    gtk_list_store_insert_with_values(items, &iter, -1, 1, "", 2, TRUE, -1);
    for (int r = 0; r < rows; r++) {
        char name[64];
        snprintf(name, sizeof name, "Bench Drive %d", r + 1);
        GdkPixbuf* icon = argc > 3 ? Icon(argv[3 + r % (argc - 3)], 16) : NULL;
        gtk_list_store_insert_with_values(items, &iter, -1, 0, icon, 1, name, 2, FALSE, -1);
        if (icon != NULL) g_object_unref(icon);
    }
    GtkWidget* popup = gtk_combo_box_new_with_model(GTK_TREE_MODEL(items));
    g_object_unref(items);
    gtk_combo_box_set_row_separator_func(GTK_COMBO_BOX(popup), IsSeparator, NULL, NULL);
    GtkCellRenderer* iconCell = gtk_cell_renderer_pixbuf_new();
    gtk_cell_layout_pack_start(GTK_CELL_LAYOUT(popup), iconCell, FALSE);
    gtk_cell_layout_set_attributes(GTK_CELL_LAYOUT(popup), iconCell, "pixbuf", 0, NULL);
    GtkCellRenderer* textCell = gtk_cell_renderer_text_new();
    g_object_set(textCell, "ellipsize", PANGO_ELLIPSIZE_END, NULL);
    gtk_cell_layout_pack_start(GTK_CELL_LAYOUT(popup), textCell, TRUE);
    gtk_cell_layout_set_attributes(GTK_CELL_LAYOUT(popup), textCell, "text", 1, NULL);
    gtk_combo_box_set_active(GTK_COMBO_BOX(popup), 0);
    Put(fixed, popup, 104, 40, 416, 26);

    Resource(path, sizeof path, resources, "unknownDevice.icns");
    Put(fixed, Image(path, 48), 20, 110, 48, 48);
    for (int i = 0; i < 3; i++) Put(fixed, Label(), 104, 104 + 24 * i, 416, 20);
    GtkWidget* area = gtk_drawing_area_new();
    gtk_widget_set_has_tooltip(area, TRUE);
    g_signal_connect(area, "draw", G_CALLBACK(DrawBar), NULL);
    Put(fixed, area, 104, 180, 416, 48);
    Put(fixed, Image(path, 32), 28, 190, 32, 32);
    GtkWidget* revert = gtk_button_new_with_label("Revert Extension");
    GtkWidget* extend = gtk_button_new_with_label("Extend Capacity Now");
    gtk_widget_set_sensitive(revert, FALSE);
    gtk_widget_set_sensitive(extend, FALSE);
    Put(fixed, revert, 214, 250, 150, 28);
    Put(fixed, extend, 374, 250, 150, 28);

    gtk_widget_show_all(window);
    gtk_main();
    return 1;
}
