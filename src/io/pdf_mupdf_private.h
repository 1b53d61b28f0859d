#ifndef PELLORY_IO_PDF_MUPDF_PRIVATE_H
#define PELLORY_IO_PDF_MUPDF_PRIVATE_H

/* What the two C files of the MuPDF layer share (pdf_mupdf.c: context, documents, pages, rendering;
 * pdf_mupdf_content.c: text, images, embedded files). Included by those two files only: the C++ side sees
 * the opaque types of pdf_mupdf.h. */

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
#include <stddef.h>

#include "pdf_mupdf.h"

/* Largest bitmap we agree to make: 100 million pixels (300 MB of RGB). */
#define PDFR_MAX_PIXELS 100000000.0

struct pdfr_doc {
    fz_context* ctx; /* the document's own clone of the base context */
    pdf_document* pdf;
    int count;
};

struct pdfr_page {
    fz_page* page;
    pdfr_rect box;
    int rotate;
    fz_matrix ctm; /* PDF user space -> MuPDF page space */
    fz_matrix inv; /* MuPDF page space -> PDF user space */
};

/* Copies the message into the caller's buffer, cut to fit and always terminated. */
void pdfr_set_error(char* err, size_t errlen, const char* message);

#endif
