// The upload cycle: one attempt to post the oldest stored hits and delete them once accepted.
#pragma once

// Posts up to 100 stored hits; when the server's reply is exactly "success", deletes exactly
// those rows by id. True when the server accepted the batch (the delete was then attempted).
bool SendHITStatis();
