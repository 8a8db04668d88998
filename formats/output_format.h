#pragma once

namespace tolvrin::formats {

// How frames are written: a table for reading, CSV and JSON Lines for programs,
// text as it was heard.
enum class OutputFormat { Table, Csv, Jsonl, Text };

}  // namespace tolvrin::formats
