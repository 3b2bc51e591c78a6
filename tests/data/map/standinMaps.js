// A stand-in for the map service's script interface: records the centres set
// and the clicks on the map, which it paints in one colour (#2468AC).
window.standinCalls = [];
window.standinClicks = [];
var google = { maps: {
  MapTypeId: { ROADMAP: "roadmap", SATELLITE: "satellite", HYBRID: "hybrid" },
  MapTypeControlStyle: { HORIZONTAL_BAR: 1 },
  ControlPosition: { TOP_RIGHT: 3 },
  LatLng: function (lat, lng) { this.lat = lat; this.lng = lng; },
  Map: function (element, options) {
    element.style.background = "#2468AC";
    element.addEventListener("click", function (e) { window.standinClicks.push([e.clientX, e.clientY]); });
    this.setCenter = function (p) { window.standinCalls.push([p.lat, p.lng]); };
  },
  Marker: function () { this.setPosition = function () {}; },
  InfoWindow: function () {},
  event: { addListenerOnce: function () {} }
} };
google.maps.InfoWindow.prototype.open = function () {};
window.standinKey = (function () {
  var src = document.currentScript ? document.currentScript.src : "";
  var m = /[?&]key=([^&]*)/.exec(src);
  return m ? m[1] : null;
})();
