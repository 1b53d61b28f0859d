/* MuPDF calls of io/pdf, in C, part two: what a page holds (its text with characters and glyphs, the images
 * drawn on it) and the files embedded in the document. Every fz_try is contained here (see pdf_mupdf.h). */

#include <math.h>
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
#include <stdlib.h>
#include <string.h>

#include "pdf_mupdf.h"
#include "pdf_mupdf_private.h"

/* ---- text ---- */

static void grow(fz_context* ctx, void** array, int* cap, int count, size_t size) {
    void* bigger;
    int n;
    if (count < *cap) return;
    n = *cap ? *cap * 2 : 256;
    bigger = realloc(*array, (size_t)n * size);
    if (!bigger) fz_throw(ctx, FZ_ERROR_MEMORY, "out of memory");
    *array = bigger;
    *cap = n;
}

static pdfr_rect to_pdf(fz_rect r, fz_matrix inv) {
    pdfr_rect out;
    r = fz_transform_rect(r, inv);
    out.x0 = r.x0;
    out.y0 = r.y0;
    out.x1 = r.x1;
    out.y1 = r.y1;
    return out;
}

/* A device that records every glyph shown (filled, stroked, clipped or invisible) with its tight box. */
typedef struct {
    fz_device super;
    pdfr_text* out;
    int cap;
    fz_matrix inv;
} glyph_device;

/* The glyph's device-space box, or an empty box when the font cannot say. */
static fz_rect bound_glyph(fz_context* ctx, fz_font* font, int gid, fz_matrix trm) {
    fz_rect r = fz_empty_rect;
    fz_var(r);
    fz_try(ctx) {
        r = fz_bound_glyph(ctx, font, gid, trm);
    }
    fz_catch(ctx) {
        r = fz_empty_rect;
    }
    return r;
}

static void record_text(fz_context* ctx, fz_device* dev_, const fz_text* text, fz_matrix ctm) {
    glyph_device* dev = (glyph_device*)dev_;
    pdfr_text* out = dev->out;
    const fz_text_span* span;
    for (span = text->head; span; span = span->next) {
        fz_matrix tm = span->trm;
        pdfr_rect last;
        int last_has = 0;
        int i;
        memset(&last, 0, sizeof last);
        for (i = 0; i < span->len; i++) {
            const fz_text_item* it = &span->items[i];
            pdfr_glyph* g;
            fz_matrix trm;
            tm.e = it->x;
            tm.f = it->y;
            trm = fz_concat(tm, ctm);
            grow(ctx, (void**)&out->glyphs, &dev->cap, out->nglyphs, sizeof(pdfr_glyph));
            g = &out->glyphs[out->nglyphs++];
            memset(g, 0, sizeof *g);
            g->ucs = it->ucs;
            g->ox = trm.e;
            g->oy = trm.f;
            if (it->gid >= 0) {
                fz_rect r = bound_glyph(ctx, span->font, it->gid, trm);
                last_has = !fz_is_empty_rect(r) && fz_is_valid_rect(r);
                if (last_has) last = to_pdf(r, dev->inv);
            }
            /* An item without a glyph carries more Unicode of the glyph before it. */
            g->has_box = last_has;
            g->box = last;
        }
    }
}

static void glyph_fill_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm,
                            fz_colorspace* cs, const float* color, float alpha, fz_color_params cp) {
    (void)cs;
    (void)color;
    (void)alpha;
    (void)cp;
    record_text(ctx, dev, text, ctm);
}

static void glyph_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* st,
                              fz_matrix ctm, fz_colorspace* cs, const float* color, float alpha,
                              fz_color_params cp) {
    (void)st;
    glyph_fill_text(ctx, dev, text, ctm, cs, color, alpha, cp);
}

static void glyph_clip_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm,
                            fz_rect scissor) {
    (void)scissor;
    record_text(ctx, dev, text, ctm);
}

static void glyph_clip_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text,
                                   const fz_stroke_state* st, fz_matrix ctm, fz_rect scissor) {
    (void)st;
    (void)scissor;
    record_text(ctx, dev, text, ctm);
}

static void glyph_ignore_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
    record_text(ctx, dev, text, ctm);
}

int pdfr_extract_text(pdfr_doc* doc, pdfr_page* page, pdfr_text* out, char* err, size_t errlen) {
    fz_context* ctx = doc->ctx;
    fz_stext_page* stext = NULL;
    fz_buffer* buf = NULL;
    glyph_device* dev = NULL;
    int failed = 0;
    int char_cap = 0;

    memset(out, 0, sizeof *out);
    fz_var(stext);
    fz_var(buf);
    fz_var(dev);
    fz_var(failed);
    fz_var(char_cap);
    fz_try(ctx) {
        fz_stext_options opts;
        fz_stext_block* b;
        unsigned char* data = NULL;
        size_t len;
        int line_no = 0;

        memset(&opts, 0, sizeof opts);
        opts.flags = FZ_STEXT_PRESERVE_WHITESPACE | FZ_STEXT_PRESERVE_LIGATURES;
        stext = fz_new_stext_page_from_page(ctx, page->page, &opts);

        buf = fz_new_buffer_from_stext_page(ctx, stext);
        len = fz_buffer_storage(ctx, buf, &data);
        out->text = (char*)malloc(len + 1);
        if (!out->text) fz_throw(ctx, FZ_ERROR_MEMORY, "out of memory");
        if (len) memcpy(out->text, data, len);
        out->text[len] = 0;

        for (b = stext->first_block; b; b = b->next) {
            fz_stext_line* ln;
            if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
            for (ln = b->u.t.first_line; ln; ln = ln->next, line_no++) {
                fz_stext_char* ch;
                for (ch = ln->first_char; ch; ch = ch->next) {
                    pdfr_char* c;
                    fz_quad q = fz_transform_quad(ch->quad, page->inv);
                    grow(ctx, (void**)&out->chars, &char_cap, out->nchars, sizeof(pdfr_char));
                    c = &out->chars[out->nchars++];
                    c->c = ch->c;
                    c->ox = ch->origin.x;
                    c->oy = ch->origin.y;
                    {
                        fz_rect r = fz_rect_from_quad(q);
                        c->box.x0 = r.x0;
                        c->box.y0 = r.y0;
                        c->box.x1 = r.x1;
                        c->box.y1 = r.y1;
                    }
                    c->direction = atan2(q.lr.y - q.ll.y, q.lr.x - q.ll.x);
                    c->line = line_no;
                }
            }
        }
        out->nlines = line_no;

        dev = fz_new_derived_device(ctx, glyph_device);
        dev->out = out;
        dev->inv = page->inv;
        dev->super.fill_text = glyph_fill_text;
        dev->super.stroke_text = glyph_stroke_text;
        dev->super.clip_text = glyph_clip_text;
        dev->super.clip_stroke_text = glyph_clip_stroke_text;
        dev->super.ignore_text = glyph_ignore_text;
        fz_run_page(ctx, page->page, &dev->super, fz_identity, NULL);
        fz_close_device(ctx, &dev->super);
    }
    fz_always(ctx) {
        if (dev) fz_drop_device(ctx, &dev->super);
        fz_drop_buffer(ctx, buf);
        fz_drop_stext_page(ctx, stext);
    }
    fz_catch(ctx) {
        failed = 1;
        pdfr_set_error(err, errlen, fz_caught_message(ctx));
    }
    return failed ? PDFR_ERROR : PDFR_OK;
}

void pdfr_free_text(pdfr_text* text) {
    free(text->text);
    free(text->chars);
    free(text->glyphs);
    memset(text, 0, sizeof *text);
}

/* ---- images ---- */

typedef struct {
    fz_image* image;
    fz_matrix ctm;
    int stencil;
    float rgb[3];
    pdfr_image_info info;
} image_item;

struct pdfr_images {
    image_item* items;
    int n, cap;
};

typedef struct {
    fz_device super;
    pdfr_images* out;
    fz_matrix inv;
} image_device;

static void add_image(fz_context* ctx, image_device* dev, fz_image* img, fz_matrix ctm, int stencil,
                      const float* rgb) {
    pdfr_images* out = dev->out;
    image_item* item;
    grow(ctx, (void**)&out->items, &out->cap, out->n, sizeof(image_item));
    item = &out->items[out->n];
    memset(item, 0, sizeof *item);
    item->ctm = ctm;
    item->stencil = stencil;
    if (rgb) memcpy(item->rgb, rgb, sizeof item->rgb);
    item->info.w = img->w;
    item->info.h = img->h;
    item->info.bounds = to_pdf(fz_transform_rect(fz_unit_rect, ctm), dev->inv);
    item->image = fz_keep_image(ctx, img);
    out->n++;
}

static void image_fill_image(fz_context* ctx, fz_device* dev, fz_image* img, fz_matrix ctm, float alpha,
                             fz_color_params cp) {
    (void)alpha;
    (void)cp;
    add_image(ctx, (image_device*)dev, img, ctm, 0, NULL);
}

static void image_fill_image_mask(fz_context* ctx, fz_device* dev, fz_image* img, fz_matrix ctm,
                                  fz_colorspace* cs, const float* color, float alpha, fz_color_params cp) {
    float rgb[3] = {0, 0, 0};
    (void)alpha;
    if (cs && color) fz_convert_color(ctx, cs, color, fz_device_rgb(ctx), rgb, NULL, cp);
    add_image(ctx, (image_device*)dev, img, ctm, 1, rgb);
}

int pdfr_collect_images(pdfr_doc* doc, pdfr_page* page, pdfr_images** out, char* err, size_t errlen) {
    fz_context* ctx = doc->ctx;
    image_device* dev = NULL;
    pdfr_images* images = (pdfr_images*)calloc(1, sizeof(pdfr_images));
    int failed = 0;

    *out = NULL;
    if (!images) {
        pdfr_set_error(err, errlen, "out of memory");
        return PDFR_ERROR;
    }
    fz_var(dev);
    fz_var(failed);
    fz_try(ctx) {
        dev = fz_new_derived_device(ctx, image_device);
        dev->out = images;
        dev->inv = page->inv;
        dev->super.fill_image = image_fill_image;
        dev->super.fill_image_mask = image_fill_image_mask;
        fz_run_page(ctx, page->page, &dev->super, fz_identity, NULL);
        fz_close_device(ctx, &dev->super);
    }
    fz_always(ctx) {
        if (dev) fz_drop_device(ctx, &dev->super);
    }
    fz_catch(ctx) {
        failed = 1;
        pdfr_set_error(err, errlen, fz_caught_message(ctx));
    }
    if (failed) {
        pdfr_free_images(doc, images);
        return PDFR_ERROR;
    }
    *out = images;
    return PDFR_OK;
}

int pdfr_image_count(const pdfr_images* images) {
    return images->n;
}

pdfr_image_info pdfr_image_at(const pdfr_images* images, int i) {
    return images->items[i].info;
}

int pdfr_decode_image(pdfr_doc* doc, pdfr_images* images, int i, unsigned char* samples, int stride,
                      char* err, size_t errlen) {
    fz_context* ctx = doc->ctx;
    image_item* item = &images->items[i];
    fz_image* img = item->image;
    int w = item->info.w, h = item->info.h;
    fz_pixmap* pix = NULL;
    fz_device* dev = NULL;
    int failed = 0;

    if (w <= 0 || h <= 0 || (double)w * (double)h > PDFR_MAX_PIXELS) {
        pdfr_set_error(err, errlen, "the image is too large");
        return PDFR_TOO_LARGE;
    }
    fz_var(pix);
    fz_var(dev);
    fz_var(failed);
    fz_try(ctx) {
        fz_matrix m = fz_scale((float)w, (float)h);
        int x, y;
        pix = fz_new_pixmap(ctx, fz_device_rgb(ctx), w, h, NULL, 1);
        fz_clear_pixmap(ctx, pix);
        dev = fz_new_draw_device(ctx, fz_identity, pix);
        if (item->stencil) {
            fz_fill_image_mask(ctx, dev, img, m, fz_device_rgb(ctx), item->rgb, 1, fz_default_color_params);
        } else {
            /* Plain filling ignores the soft mask: clip by it first. */
            if (img->mask) fz_clip_image_mask(ctx, dev, img->mask, m, fz_infinite_rect);
            fz_fill_image(ctx, dev, img, m, 1, fz_default_color_params);
            if (img->mask) fz_pop_clip(ctx, dev);
        }
        fz_close_device(ctx, dev);
        /* Premultiplied RGBA over white. */
        for (y = 0; y < h; y++) {
            const unsigned char* s = pix->samples + (ptrdiff_t)y * pix->stride;
            unsigned char* d = samples + (ptrdiff_t)y * stride;
            for (x = 0; x < w; x++, s += 4, d += 3) {
                int k = 255 - s[3];
                int r = s[0] + k, g = s[1] + k, bl = s[2] + k;
                d[0] = (unsigned char)(r > 255 ? 255 : r);
                d[1] = (unsigned char)(g > 255 ? 255 : g);
                d[2] = (unsigned char)(bl > 255 ? 255 : bl);
            }
        }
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

void pdfr_free_images(pdfr_doc* doc, pdfr_images* images) {
    int i;
    if (!images) return;
    for (i = 0; i < images->n; i++)
        fz_drop_image(doc->ctx, images->items[i].image);
    free(images->items);
    free(images);
}

/* ---- embedded files ---- */

typedef struct {
    pdfr_file* files;
    int count;
    int cap;
    int* seen; /* object numbers of the file entries already taken */
    int nseen;
    int seen_cap;
    size_t max_bytes;
    int max_files;
} file_list;

/* The decoded bytes of an embedded file stream, read in pieces so that no more than max_bytes + 1 bytes are
 * ever held, whatever the stream's filters would expand to. */
static void read_file_stream(fz_context* ctx, pdf_obj* stream, pdfr_file* file, size_t max_bytes) {
    fz_stream* stm = NULL;
    unsigned char* data = NULL;
    size_t size = 0;
    size_t cap = 0;

    fz_var(stm);
    fz_var(data);
    fz_var(size);
    fz_var(cap);
    fz_try(ctx) {
        stm = pdf_open_stream(ctx, stream);
        for (;;) {
            size_t n;
            if (size == cap) {
                unsigned char* bigger;
                size_t next = cap ? cap * 2 : 16384;
                if (next > max_bytes + 1) next = max_bytes + 1;
                if (next <= cap) break;
                bigger = (unsigned char*)realloc(data, next);
                if (!bigger) fz_throw(ctx, FZ_ERROR_MEMORY, "out of memory");
                data = bigger;
                cap = next;
            }
            n = fz_read(ctx, stm, data + size, cap - size);
            if (n == 0) break;
            size += n;
        }
    }
    fz_always(ctx) {
        fz_drop_stream(ctx, stm);
    }
    fz_catch(ctx) {
        free(data);
        fz_rethrow(ctx);
    }
    if (size > max_bytes) {
        free(data);
        file->too_large = 1;
        file->data = NULL;
        file->size = 0;
    } else {
        file->data = data;
        file->size = size;
    }
}

static char* copy_text(const char* text) {
    size_t n = strlen(text ? text : "");
    char* out = (char*)malloc(n + 1);
    if (out) memcpy(out, text ? text : "", n + 1);
    return out;
}

/* Adds the file of one file entry; an entry without an embedded stream, or one already taken,
 * adds nothing. A damaged stream is skipped: the other files are still worth having. */
static void add_filespec(fz_context* ctx, file_list* list, pdf_obj* fs, const char* fallback_name) {
    pdf_obj* ef;
    pdf_obj* stream;
    pdf_obj* name;
    int num, i;
    pdfr_file file;

    if (list->count >= list->max_files || !pdf_is_dict(ctx, fs)) return;
    ef = pdf_dict_get(ctx, fs, PDF_NAME(EF));
    stream = pdf_dict_get(ctx, ef, PDF_NAME(UF));
    if (!pdf_is_stream(ctx, stream)) stream = pdf_dict_get(ctx, ef, PDF_NAME(F));
    if (!pdf_is_stream(ctx, stream)) return;
    num = pdf_to_num(ctx, stream);
    for (i = 0; i < list->nseen; i++)
        if (num && list->seen[i] == num) return;
    grow(ctx, (void**)&list->seen, &list->seen_cap, list->nseen, sizeof(int));
    list->seen[list->nseen++] = num;

    name = pdf_dict_get(ctx, fs, PDF_NAME(UF));
    if (!pdf_is_string(ctx, name)) name = pdf_dict_get(ctx, fs, PDF_NAME(F));
    memset(&file, 0, sizeof file);
    fz_var(file);
    fz_try(ctx) {
        read_file_stream(ctx, stream, &file, list->max_bytes);
    }
    fz_catch(ctx) {
        file.data = NULL;
        file.too_large = 0;
    }
    if (!file.data && !file.too_large) return;
    file.name = copy_text(pdf_is_string(ctx, name) ? pdf_to_text_string(ctx, name) : fallback_name);
    if (!file.name) {
        free(file.data);
        fz_throw(ctx, FZ_ERROR_MEMORY, "out of memory");
    }
    grow(ctx, (void**)&list->files, &list->cap, list->count, sizeof(pdfr_file));
    list->files[list->count++] = file;
}

static void add_name_tree(fz_context* ctx, file_list* list, pdf_document* pdf) {
    pdf_obj* tree = NULL;
    fz_var(tree);
    fz_try(ctx) {
        int i, n;
        tree = pdf_load_name_tree(ctx, pdf, PDF_NAME(EmbeddedFiles));
        n = pdf_dict_len(ctx, tree);
        for (i = 0; i < n; i++) {
            pdf_obj* key = pdf_dict_get_key(ctx, tree, i);
            add_filespec(ctx, list, pdf_dict_get_val(ctx, tree, i), pdf_to_name(ctx, key));
        }
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, tree);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

int pdfr_embedded_files(pdfr_doc* doc, size_t max_bytes, int max_files, pdfr_file** out, int* count,
                        char* err, size_t errlen) {
    fz_context* ctx = doc->ctx;
    file_list list;
    int failed = 0;

    memset(&list, 0, sizeof list);
    list.max_bytes = max_bytes;
    list.max_files = max_files;
    *out = NULL;
    *count = 0;
    fz_var(failed);
    fz_try(ctx) {
        pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc->pdf), PDF_NAME(Root));
        pdf_obj* af = pdf_dict_gets(ctx, root, "AF");
        int i, n;
        add_name_tree(ctx, &list, doc->pdf);
        n = pdf_array_len(ctx, af);
        for (i = 0; i < n; i++)
            add_filespec(ctx, &list, pdf_array_get(ctx, af, i), "");
        for (i = 0; i < doc->count && list.count < max_files; i++) {
            pdf_obj* page = pdf_lookup_page_obj(ctx, doc->pdf, i);
            pdf_obj* annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
            int k, m = pdf_array_len(ctx, annots);
            for (k = 0; k < m; k++) {
                pdf_obj* annot = pdf_array_get(ctx, annots, k);
                if (pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(FileAttachment)))
                    add_filespec(ctx, &list, pdf_dict_get(ctx, annot, PDF_NAME(FS)), "");
            }
        }
    }
    fz_catch(ctx) {
        failed = 1;
        pdfr_set_error(err, errlen, fz_caught_message(ctx));
    }
    free(list.seen);
    if (failed) {
        pdfr_free_files(list.files, list.count);
        return PDFR_ERROR;
    }
    *out = list.files;
    *count = list.count;
    return PDFR_OK;
}

void pdfr_free_files(pdfr_file* files, int count) {
    int i;
    if (!files) return;
    for (i = 0; i < count; i++) {
        free(files[i].name);
        free(files[i].data);
    }
    free(files);
}
