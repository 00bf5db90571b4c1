// With --json, standard output carries one JSON document and nothing else.
// While a DocumentOutput lives, what the program prints for people on
// std::cout (start-up notices, headings, closing lines) goes to standard error
// instead, and print_document writes to the real standard output.
#pragma once

#include <streambuf>
#include <string>

#include "main/cli.h"

namespace kivo {

class DocumentOutput {
  public:
    DocumentOutput();
    ~DocumentOutput();
    DocumentOutput(const DocumentOutput&) = delete;
    DocumentOutput& operator=(const DocumentOutput&) = delete;

  private:
    std::streambuf* m_standard_output;
};

// Writes `document` to standard output (the real one while a DocumentOutput
// lives) and flushes it.
void print_document(const std::string& document);

}  // namespace kivo
