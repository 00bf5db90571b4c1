/*
 * Swaps the stream buffer under std::cout for the one of std::cerr and keeps the real one in a
 * file-wide pointer, through which print_document still reaches standard output.
 */
#include "main/document_output.h"

#include <iostream>
#include <ostream>

namespace kivo {

namespace {

// The real standard output while a DocumentOutput lives.
std::streambuf* g_document_buffer = nullptr;

}  // namespace

DocumentOutput::DocumentOutput() : m_standard_output(std::cout.rdbuf()) {
    // Earlier text goes out before later prints turn to standard error.
    std::cout.flush();
    g_document_buffer = m_standard_output;
    std::cout.rdbuf(std::cerr.rdbuf());
}

DocumentOutput::~DocumentOutput() {
    std::cout.flush();
    std::cout.rdbuf(m_standard_output);
    g_document_buffer = nullptr;
}

void print_document(const std::string& document) {
    std::ostream out(g_document_buffer != nullptr ? g_document_buffer : std::cout.rdbuf());
    out << document;
    out.flush();
}

}  // namespace kivo
