#ifndef SUPPORT_ALLOCATIONCOUNTER_H
#define SUPPORT_ALLOCATIONCOUNTER_H

// Every operator new of the benchmark program, counted. Linking this makes
// the program's global operator new and delete the counting ones.
long allocationCount();

#endif // SUPPORT_ALLOCATIONCOUNTER_H
