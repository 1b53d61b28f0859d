/* MuPDF calls of io/pdf, in C, part one: the process's base context, documents, pages and rendering. What a
 * page holds (text, images, embedded files) is read in pdf_mupdf_content.c. Every fz_try is contained in
 * these two files (see pdf_mupdf.h). */

#include "pdf_mupdf.h"
#include "pdf_mupdf_private.h"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

/* Bounds how many objects recover_pages gathers into its new page tree; its scan of the file stops
   as soon as the list holds this many. */
#define PDFR_MAX_RECOVERED_PAGES 10000

/* ---- one base context for the process, cloned for every document ---- */

static pthread_mutex_t locks[FZ_LOCK_MAX];
/* Stays NULL for the life of the process if its creation fails, because pthread_once does not run
   make_base a second time; pdfr_open then returns PDFR_ERROR on each call. */
static fz_context* base_ctx;
static pthread_once_t base_once = PTHREAD_ONCE_INIT;

/* MuPDF passes a lock number from 0 to FZ_LOCK_MAX - 1, which indexes the mutex array directly.
   The clones share caches with the base context, so these locks are what lets documents be used on
   different threads at once. */
static void lock_cb(void* user, int lock) {
    (void)user;
    pthread_mutex_lock(&locks[lock]);
}

static void unlock_cb(void* user, int lock) {
    (void)user;
    pthread_mutex_unlock(&locks[lock]);
}

/* MuPDF would print warnings and errors on standard error; failures reach the caller as return codes. */
static void quiet_cb(void* user, const char* message) {
    (void)user;
    (void)message;
}

/* Runs once, through pthread_once in pdfr_open. The mutexes must be initialised before
   fz_new_context gets the callbacks, since MuPDF may lock from then on. The local lc may go out of
   scope afterwards because MuPDF copies the structure. */
static void make_base(void) {
    fz_locks_context lc;
    int i;
    for (i = 0; i < FZ_LOCK_MAX; i++)
        pthread_mutex_init(&locks[i], NULL);
    lc.user = NULL;
    lc.lock = lock_cb;
    lc.unlock = unlock_cb;
    base_ctx = fz_new_context(NULL, &lc, FZ_STORE_DEFAULT);
    if (base_ctx) {
        fz_set_warning_callback(base_ctx, quiet_cb, NULL);
        fz_set_error_callback(base_ctx, quiet_cb, NULL);
    }
}

void pdfr_set_error(char* err, size_t errlen, const char* message) {
    if (!err || errlen == 0) return;
    strncpy(err, message ? message : "", errlen - 1);
    err[errlen - 1] = 0;
}

/* Page objects of the file in object order, as a new page tree under the catalogue (a new catalogue when the
 * file has none). Damaged cross-references (sections that loop, a trailer without its catalogue) can leave
 * MuPDF, even after its own repair, with no page tree although the pages themselves are intact; other readers
 * find them this way too. Pages keep their own parent for inherited attributes. Returns the page count. */
static int recover_pages(fz_context* ctx, pdf_document* pdf) {
    pdf_obj* kids = NULL;
    pdf_obj* node = NULL;
    pdf_obj* catalog = NULL;
    int count = 0;
    int i, n;

    /* Errors arrive by longjmp, after which a local changed inside fz_try may hold a stale value
       unless it is marked with fz_var. The cleanup below relies on these pointers being current. */
    fz_var(kids);
    fz_var(node);
    fz_var(catalog);
    fz_var(count);
    fz_var(i);
    fz_var(n);
    fz_try(ctx) {
        /* A file opened through its own cross-reference table gets a full repair first. If that
           already yields a page tree, the count is positive and the scan below is skipped. */
        if (!pdf_was_repaired(ctx, pdf)) {
            pdf_repair_xref(ctx, pdf);
            pdf_repair_obj_stms(ctx, pdf);
            count = pdf_count_pages(ctx, pdf);
        }
        if (count <= 0) {
            kids = pdf_new_array(ctx, pdf, 8);
            n = pdf_xref_len(ctx, pdf);
            /* Object 0 heads the free list and is no real object, so the scan begins at 1. */
            for (i = 1; i < n && pdf_array_len(ctx, kids) < PDFR_MAX_RECOVERED_PAGES; ++i) {
                pdf_obj* obj = NULL;
                fz_var(obj);
                /* Each object is loaded in its own fz_try, so one that throws is passed over and
                   the scan goes on with the next number. */
                fz_try(ctx) {
                    obj = pdf_load_object(ctx, pdf, i);
                    /* The array receives a reference to the page object, not a copy, so the page
                       keeps its object number. With page objects 4, 7 and 9, Kids becomes [4 0 R 7
                       0 R 9 0 R] and Count 3. The push takes over the new reference, leaving
                       nothing to drop here. */
                    if (pdf_name_eq(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Type)), PDF_NAME(Page)))
                        pdf_array_push_drop(ctx, kids, pdf_new_indirect(ctx, pdf, i, 0));
                }
                fz_always(ctx) {
                    pdf_drop_obj(ctx, obj);
                }
                fz_catch(ctx) { /* an unreadable object is no page */
                }
            }
            count = pdf_array_len(ctx, kids);
            if (count > 0) {
                node = pdf_add_new_dict(ctx, pdf, 3);
                pdf_dict_put(ctx, node, PDF_NAME(Type), PDF_NAME(Pages));
                pdf_dict_put(ctx, node, PDF_NAME(Kids), kids);
                pdf_dict_put_int(ctx, node, PDF_NAME(Count), count);
                for (i = 0; i < count; ++i) {
                    pdf_obj* page = pdf_array_get(ctx, kids, i);
                    /* Only a page without a usable Parent is attached to the new node; replacing a
                       good one would cut the page off from the resources, boxes or rotation it
                       inherits. */
                    if (!pdf_is_dict(ctx, pdf_dict_get(ctx, page, PDF_NAME(Parent))))
                        pdf_dict_put(ctx, page, PDF_NAME(Parent), node);
                }
                catalog = pdf_dict_get(ctx, pdf_trailer(ctx, pdf), PDF_NAME(Root));
                if (pdf_is_dict(ctx, catalog)) {
                    /* pdf_dict_get lends its result, while the cleanup drops catalog. Taking a
                       reference here balances that drop; the other branch already owns the
                       dictionary it creates. */
                    pdf_keep_obj(ctx, catalog);
                } else {
                    catalog = pdf_add_new_dict(ctx, pdf, 2);
                    pdf_dict_put(ctx, catalog, PDF_NAME(Type), PDF_NAME(Catalog));
                    pdf_dict_put(ctx, pdf_trailer(ctx, pdf), PDF_NAME(Root), catalog);
                }
                pdf_dict_put(ctx, catalog, PDF_NAME(Pages), node);
                /* Counting again goes through the catalogue just patched, so the result is what
                   later page lookups will find and not merely the length of the array. */
                count = pdf_count_pages(ctx, pdf);
            }
        }
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, kids);
        pdf_drop_obj(ctx, node);
        pdf_drop_obj(ctx, catalog);
    }
    fz_catch(ctx) {
        /* Zero tells pdfr_open that nothing was recovered, which it reports as PDFR_NO_PAGES. */
        count = 0;
    }
    return count;
}

int pdfr_open(const char* path, pdfr_doc** out, char* err, size_t errlen) {
    fz_context* ctx;
    pdf_document* pdf = NULL;
    int code = PDFR_OK;
    int count = 0;
    pdfr_doc* doc;

    *out = NULL;
    pthread_once(&base_once, make_base);
    if (!base_ctx || !(ctx = fz_clone_context(base_ctx))) {
        pdfr_set_error(err, errlen, "cannot create the PDF library context");
        return PDFR_ERROR;
    }
    fz_set_warning_callback(ctx, quiet_cb, NULL);
    fz_set_error_callback(ctx, quiet_cb, NULL);

    fz_var(pdf);
    fz_var(code);
    fz_var(count);
    fz_try(ctx) {
        pdf = pdf_open_document(ctx, path);
        if (pdf_needs_password(ctx, pdf) && !pdf_authenticate_password(ctx, pdf, "")) {
            code = PDFR_PASSWORD;
        } else {
            count = pdf_count_pages(ctx, pdf);
            if (count <= 0) count = recover_pages(ctx, pdf);
            if (count <= 0) code = PDFR_NO_PAGES;
        }
    }
    fz_catch(ctx) {
        code = PDFR_ERROR;
        pdfr_set_error(err, errlen, fz_caught_message(ctx));
    }
    if (code != PDFR_OK) {
        pdf_drop_document(ctx, pdf);
        fz_drop_context(ctx);
        return code;
    }
    doc = (pdfr_doc*)calloc(1, sizeof(pdfr_doc));
    if (!doc) {
        pdf_drop_document(ctx, pdf);
        fz_drop_context(ctx);
        pdfr_set_error(err, errlen, "out of memory");
        return PDFR_ERROR;
    }
    doc->ctx = ctx;
    doc->pdf = pdf;
    doc->count = count;
    *out = doc;
    return PDFR_OK;
}

/* Pages and image lists must be released before this call, since pdfr_drop_page and
   pdfr_free_images still use the context of the document. NULL is accepted. */
void pdfr_close(pdfr_doc* doc) {
    if (!doc) return;
    pdf_drop_document(doc->ctx, doc->pdf);
    fz_drop_context(doc->ctx);
    free(doc);
}

int pdfr_page_count(const pdfr_doc* doc) {
    return doc->count;
}

int pdfr_load_page(pdfr_doc* doc, int index, pdfr_page** out, char* err, size_t errlen) {
    fz_context* ctx = doc->ctx;
    fz_page* page = NULL;
    fz_rect box = fz_empty_rect;
    fz_matrix ctm = fz_identity;
    int rotate = 0;
    int failed = 0;
    pdfr_page* p;

    *out = NULL;
    fz_var(page);
    fz_var(failed);
    fz_try(ctx) {
        pdf_page* pp;
        page = fz_load_page(ctx, &doc->pdf->super, index);
        pp = pdf_page_from_fz_page(ctx, page);
        if (!pp) fz_throw(ctx, FZ_ERROR_GENERIC, "not a PDF page");
        pdf_page_transform(ctx, pp, &box, &ctm);
        rotate = pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, pp->obj, PDF_NAME(Rotate)));
    }
    fz_catch(ctx) {
        failed = 1;
        pdfr_set_error(err, errlen, fz_caught_message(ctx));
    }
    if (failed) {
        fz_drop_page(ctx, page);
        return PDFR_ERROR;
    }
    /* The same normalisation MuPDF applies when it lays out the page. */
    rotate %= 360;
    if (rotate < 0) rotate += 360;
    rotate = 90 * ((rotate + 45) / 90);
    if (rotate >= 360) rotate = 0;

    p = (pdfr_page*)calloc(1, sizeof(pdfr_page));
    if (!p) {
        fz_drop_page(ctx, page);
        pdfr_set_error(err, errlen, "out of memory");
        return PDFR_ERROR;
    }
    p->page = page;
    p->box.x0 = box.x0;
    p->box.y0 = box.y0;
    p->box.x1 = box.x1;
    p->box.y1 = box.y1;
    p->rotate = rotate;
    p->ctm = ctm;
    p->inv = fz_invert_matrix(ctm);
    *out = p;
    return PDFR_OK;
}

/* Must be called while doc is still open, with the document the page was loaded from. */
void pdfr_drop_page(pdfr_doc* doc, pdfr_page* page) {
    if (!page) return;
    fz_drop_page(doc->ctx, page->page);
    free(page);
}

pdfr_rect pdfr_page_box(const pdfr_page* page) {
    return page->box;
}

int pdfr_page_rotation(const pdfr_page* page) {
    return page->rotate;
}

/* ---- rendering ---- */

static fz_irect render_bbox(fz_context* ctx, fz_page* page, float scale) {
    /* Shared by pdfr_render_size and pdfr_render so that both round alike. A page of 612 by 792
       points at scale 2 gives 1224 by 1584 pixels. The corner need not be at 0, 0. */
    return fz_round_rect(fz_transform_rect(fz_bound_page(ctx, page), fz_scale(scale, scale)));
}

int pdfr_render_size(pdfr_doc* doc, pdfr_page* page, float scale, int* w, int* h, char* err, size_t errlen) {
    fz_context* ctx = doc->ctx;
    fz_irect bbox = fz_empty_irect;
    int failed = 0;
    double pixels;

    fz_var(failed);
    fz_try(ctx) {
        bbox = render_bbox(ctx, page->page, scale);
    }
    fz_catch(ctx) {
        failed = 1;
        pdfr_set_error(err, errlen, fz_caught_message(ctx));
    }
    if (failed) return PDFR_ERROR;
    *w = bbox.x1 - bbox.x0;
    *h = bbox.y1 - bbox.y0;
    pixels = (double)*w * (double)*h;
    if (*w <= 0 || *h <= 0) {
        pdfr_set_error(err, errlen, "the page has no area");
        return PDFR_ERROR;
    }
    if (pixels > PDFR_MAX_PIXELS) {
        pdfr_set_error(err, errlen, "the page is too large to render");
        return PDFR_TOO_LARGE;
    }
    return PDFR_OK;
}

int pdfr_render(pdfr_doc* doc, pdfr_page* page, float scale, unsigned char* samples, int w, int h, int stride,
                char* err, size_t errlen) {
    fz_context* ctx = doc->ctx;
    fz_pixmap* pix = NULL;
    fz_device* dev = NULL;
    int failed = 0;

    fz_var(pix);
    fz_var(dev);
    fz_var(failed);
    fz_try(ctx) {
        fz_irect bbox = render_bbox(ctx, page->page, scale);
        if (bbox.x1 - bbox.x0 != w || bbox.y1 - bbox.y0 != h)
            fz_throw(ctx, FZ_ERROR_GENERIC, "render size changed");
        pix = fz_new_pixmap_with_data(ctx, fz_device_rgb(ctx), w, h, NULL, 0, stride, samples);
        pix->x = bbox.x0;
        pix->y = bbox.y0;
        fz_clear_pixmap_with_value(ctx, pix, 255);
        dev = fz_new_draw_device(ctx, fz_identity, pix);
        fz_run_page(ctx, page->page, dev, fz_scale(scale, scale), NULL);
        fz_close_device(ctx, dev);
    }
    fz_always(ctx) {
        fz_drop_device(ctx, dev);
        fz_drop_pixmap(ctx, pix);
    }
    fz_catch(ctx) {
        failed = 1;
        pdfr_set_error(err, errlen, fz_caught_message(ctx));
    }
    return failed ? PDFR_ERROR : PDFR_OK;
}
