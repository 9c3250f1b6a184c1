// How a program ends once its work is written.
#pragma once

namespace tesel {

// Ends the process with `estado` without handing its memory back block by block: the system
// takes the whole address space back at once when the process ends, and unmapping the planes,
// labels and rows of a large photograph first (with the destructors and exit handlers before it)
// would only delay the end. Standard output and standard error are flushed first. The sanitised
// build, whose leak check must see the program's own frees, returns `estado` instead and the
// program ends as usual. Call it only once every output is complete and renamed into place.
int terminarSinLiberar(int estado);

}  // namespace tesel
