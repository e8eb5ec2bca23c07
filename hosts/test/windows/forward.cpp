// Nothing: libmex.dll and libut.dll of the test host only forward their
// operations to libmx.dll (see their .def files).
