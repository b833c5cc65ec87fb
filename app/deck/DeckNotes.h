#pragma once
// The speaker notes a deck carries, taken on the rendering job's thread and
// kept in its cache folder (SlideNotes.h has the file's format): a PDF's text
// annotations, an office deck's notes pages.
#include <string>

#include "PdfRenderer.h"
#include "SlideNotes.h"

// The contents of the text annotations ("sticky notes") on pages 1 to
// `slides` of the PDF at `pdf`: page n's become slide n's notes, several on
// one page joined top to bottom with a blank line between. Free-text
// annotations are left out: they are drawn on the page, where the audience
// reads them anyway. A document that cannot be read gives no notes.
SlideNotes PdfAnnotationNotes(const std::string& pdf, int slides);

// The text of an office deck's notes page: its words in reading order, less
// those on the picture of the slide it shows. That picture is found as the
// place where most of the slide's own words appear again, smaller; a slide
// without words has none to leave out. Words on one line are joined by
// spaces, lines by "\n", and a wider gap between lines becomes a blank line.
std::string NotesPageText(const PageWords& slide, const PageWords& notesPage);

// The notes of an office deck exported with its notes pages: `deckSlides`
// slide pages, then one notes page for each. Only the first `slides` are taken.
SlideNotes NotesPagesNotes(const PdfRenderer& document, int deckSlides, int slides);
