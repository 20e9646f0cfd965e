// The lighting service's documents (lighting_document.h).
#include "service/lighting/lighting_document.h"

#include "service/host/xml_text.h"

// Builds an XML document from the top down: the constructor lays the root and its three opening
// leaves, Parent and Leaf append below an element obtained earlier, and Print returns the text.
// The elements belong to doc_, so the pointers handed out end with this object.
LightingDocument::LightingDocument(const char* header, const char* version, const char* idName,
                                   const std::string& id) {
  root_ = doc_.NewElement("root");
  doc_.InsertEndChild(root_);
  root_->SetText("");
  Leaf(root_, "header", header);
  Leaf(root_, "version", version);
  Leaf(root_, idName, id);
}

tinyxml2::XMLElement* LightingDocument::Parent(tinyxml2::XMLElement* parent, const char* name) {
  tinyxml2::XMLElement* element = doc_.NewElement(name);
  // Appending at the end makes the order of calls the order of elements in the text.
  parent->InsertEndChild(element);
  element->SetText("");
  return element;
}

tinyxml2::XMLElement* LightingDocument::Leaf(tinyxml2::XMLElement* parent, const char* name,
                                             const std::string& text) {
  tinyxml2::XMLElement* element = doc_.NewElement(name);
  parent->InsertEndChild(element);
  element->SetText(text.c_str());
  return element;
}

std::string LightingDocument::Print() {
  tinyxml2::XMLPrinter printer;
  doc_.Print(&printer);
  return WithCharacterReferences(printer.CStr());
}
