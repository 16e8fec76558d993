/* Bare GTK + WebKitGTK program showing an empty page from a custom scheme: the start-up and
 * memory baseline the application is measured against. Prints "painted <ms>" on first paint. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <time.h>
#include <webkit2/webkit2.h>

/* Times the path from process start to a finished page load: main stamps t0, hooks a handler to a
   custom scheme, then loads a URI of that scheme in a web view and enters the GTK loop. From there
   control is in callbacks: serve answers the request from memory, and on_load prints the time
   since t0. t0 is the state they share, so it is set before anything else runs. */
static double t0;
static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

static void serve(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  static const char page[] = "<!doctype html><html><body style=\"background:#123456\"></body></html>";
  /* The stream reads the array in place and has no free function, so the page must be static to
     outlive this call. The size minus 1 leaves out the terminating zero. */
  GInputStream* s = g_memory_input_stream_new_from_data(page, sizeof page - 1, NULL);
  webkit_uri_scheme_request_finish(request, s, sizeof page - 1, "text/html");
  g_object_unref(s);
}

static void on_load(WebKitWebView* view, WebKitLoadEvent ev, gpointer data) {
  (void)view;
  (void)data;
  if (ev == WEBKIT_LOAD_FINISHED) {
    printf("painted %.1f\n", now_ms() - t0);
    /* The process stays in gtk_main after printing; without the flush, a reader on a pipe would
       not see the line yet. */
    fflush(stdout);
  }
}

int main(int argc, char** argv) {
  t0 = now_ms();
  gtk_init(&argc, &argv);
  WebKitWebContext* ctx = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(ctx, "bench", serve, NULL, NULL);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "bench baseline");
  gtk_window_set_default_size(GTK_WINDOW(win), 380, 560);
  GtkWidget* view = webkit_web_view_new_with_context(ctx);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  gtk_container_add(GTK_CONTAINER(win), view);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://localhost/");
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
