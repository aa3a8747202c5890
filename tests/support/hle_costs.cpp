/*
 * Parses the cost list once and derives the map, the workload text and the line count from the
 * same cached rows.
 */
#include "tests/support/hle_costs.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace quorel::testing {
namespace {

struct Row {
    std::string name;
    std::uint64_t cycles;
};

const std::vector<Row>& rows()
{
    // Built on the first call. If the parsing throws, the list stays unbuilt and the next call
    // tries again.
    static const std::vector<Row> list = [] {
        std::ifstream in(QUOREL_HLE_COST_LIST);
        if (!in)
            throw std::runtime_error("no cost list at " QUOREL_HLE_COST_LIST);
        std::vector<Row> result;
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line[0] == '#' || line.find_first_not_of(" \t") == std::string::npos)
                continue;
            std::istringstream words(line);
            Row row;
            std::string extra;
            // A row is exactly two words: "name 12" passes, while "name" and "name 12 x" throw.
            if (!(words >> row.name >> row.cycles) || (words >> extra))
                throw std::runtime_error("malformed cost row: " + line);
            result.push_back(row);
        }
        return result;
    }();
    return list;
}

} // namespace

std::map<std::string, std::uint64_t> hleCosts()
{
    std::map<std::string, std::uint64_t> costs;
    // For a name listed twice the later row wins here, whereas hleCostLines() and
    // hleCostLineCount() keep both.
    for (const Row& row : rows())
        costs[row.name] = row.cycles;
    return costs;
}

std::string hleCostLines()
{
    std::string text;
    for (const Row& row : rows())
        text += "hle " + row.name + " " + std::to_string(row.cycles) + "\n";
    return text;
}

std::size_t hleCostLineCount() { return rows().size(); }

} // namespace quorel::testing
