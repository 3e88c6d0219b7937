// gif89a.fne is the encoder library linked whole; GetNewInf (component.cpp) is its one export.
