#ifndef PELLORY_IO_PDF_MUPDF_H
#define PELLORY_IO_PDF_MUPDF_H

/* Private C layer of io/pdf: every MuPDF call lives in pdf_mupdf.c and pdf_mupdf_content.c, where MuPDF's
 * setjmp-based errors are caught and turned into return codes, so no C++ frame is ever crossed by a longjmp.
 * Functions return 0 on success and a PDFR_* code on failure, with the library's message in `err`. Arrays
 * handed out are malloc'ed and freed with the matching pdfr_free_* function. */

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { PDFR_OK = 0, PDFR_ERROR = 1, PDFR_PASSWORD = 2, PDFR_NO_PAGES = 3, PDFR_TOO_LARGE = 4 };

typedef struct pdfr_doc pdfr_doc;
typedef struct pdfr_page pdfr_page;

typedef struct {
    double x0, y0, x1, y1;
} pdfr_rect;

/* A character of the text layer: device-space origin, PDF-space loose box (font ascent to descent) and
 * baseline direction (radians, counter-clockwise in PDF space, -π..π). line: index of its text line. */
typedef struct {
    int c;
    float ox, oy;
    pdfr_rect box;
    double direction;
    int line;
} pdfr_char;

/* A glyph as drawn: Unicode value, device-space origin, tight PDF-space box. */
typedef struct {
    int ucs;
    float ox, oy;
    pdfr_rect box;
    int has_box;
} pdfr_glyph;

typedef struct {
    char* text; /* UTF-8, NUL-terminated */
    pdfr_char* chars;
    int nchars;
    pdfr_glyph* glyphs;
    int nglyphs;
    int nlines;
} pdfr_text;

typedef struct {
    int w, h;         /* the image's own pixel size */
    pdfr_rect bounds; /* where it is drawn, PDF space */
} pdfr_image_info;

typedef struct pdfr_images pdfr_images;

int pdfr_open(const char* path, pdfr_doc** out, char* err, size_t errlen);
void pdfr_close(pdfr_doc* doc);
int pdfr_page_count(const pdfr_doc* doc);

int pdfr_load_page(pdfr_doc* doc, int index, pdfr_page** out, char* err, size_t errlen);
void pdfr_drop_page(pdfr_doc* doc, pdfr_page* page);
pdfr_rect pdfr_page_box(const pdfr_page* page);
int pdfr_page_rotation(const pdfr_page* page);

/* Size in pixels of the page rendered at `scale` (with its rotation). */
int pdfr_render_size(pdfr_doc* doc, pdfr_page* page, float scale, int* w, int* h, char* err, size_t errlen);
/* Renders into caller-owned RGB samples (3 bytes a pixel, `stride` bytes a row) of the size given above. */
int pdfr_render(pdfr_doc* doc, pdfr_page* page, float scale, unsigned char* samples, int w, int h, int stride,
                char* err, size_t errlen);

int pdfr_extract_text(pdfr_doc* doc, pdfr_page* page, pdfr_text* out, char* err, size_t errlen);
void pdfr_free_text(pdfr_text* text);

/* Collects the images drawn on the page, in drawing order. */
int pdfr_collect_images(pdfr_doc* doc, pdfr_page* page, pdfr_images** out, char* err, size_t errlen);
int pdfr_image_count(const pdfr_images* images);
pdfr_image_info pdfr_image_at(const pdfr_images* images, int i);
/* Decodes image i at its own size with its masks applied, composed on white, into RGB samples. */
int pdfr_decode_image(pdfr_doc* doc, pdfr_images* images, int i, unsigned char* samples, int stride,
                      char* err, size_t errlen);
void pdfr_free_images(pdfr_doc* doc, pdfr_images* images);

/* A file embedded in the document: its name (UTF-8) and its bytes, or none of them when it is larger than the
 * limit it was read with (too_large set, size 0). */
typedef struct {
    char* name;
    unsigned char* data;
    size_t size;
    int too_large;
} pdfr_file;

/* The embedded files of the document, each once: those of the EmbeddedFiles name tree, of the catalogue's
 * associated files and of the file-attachment annotations of the pages, in that order. At most `max_files`
 * are returned; a file longer than `max_bytes` after decoding is reported without its bytes. */
int pdfr_embedded_files(pdfr_doc* doc, size_t max_bytes, int max_files, pdfr_file** out, int* count,
                        char* err, size_t errlen);
void pdfr_free_files(pdfr_file* files, int count);

#ifdef __cplusplus
}
#endif

#endif
